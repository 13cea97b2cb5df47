/*
 * Lays out two columns of jack rectangles once, at construction, and answers hit tests, cable end
 * points and drawing from them. Jacks are addressed by side and index, and HasJack guards the
 * lookups made with a caller's index. Highlight flags are kept per jack; changing one draws
 * nothing until the jack is drawn again.
 */
#include "controls/patchbay/PatchPort.h"

#include "controls/ControlDrawing.h"
#include "controls/patchbay/PatchLinks.h"

#include <algorithm>

// The group gap of 0 makes the group size irrelevant to the layout, but it must stay nonzero
// because JackColumn divides by it.
const PatchJackStyle g_PatchJacks = {23, 12, 23, 8, 0, 39, 1, {8, 4}};
const PatchJackStyle g_PatchJacksSimple = {17, 17, 23, 8, 6, 39, 0, {3, 2}};

namespace {

std::vector<RECT> JackColumn(int count, int left, int top, const PatchJackStyle& style)
{
    std::vector<RECT> rects;
    for (int k = 0; k < count; ++k) {
        // Integer division adds one gap per full group: in the simple style jack 7 starts at top +
        // 161 and jack 8 at top + 184 + 6 = 190.
        const int y = top + style.pitch * k + style.groupGap * (k / style.groupSize);
        rects.push_back(RECT{left, y, left + style.width, y + style.height});
    }
    return rects;
}

bool Contains(const RECT& r, int x, int y)
{
    // Right and bottom edges are outside, so touching rectangles never both claim a pixel.
    return r.left <= x && x < r.right && r.top <= y && y < r.bottom;
}

} // namespace

// Negative counts become 0 before the columns and flags are sized by them. The box starts empty at
// (x, y) and grows only right and down; a port without jacks keeps it empty and is never hit.
CPatchPort::CPatchPort(int sourceCount, int targetCount, int x, int y, HBITMAP litBitmap,
                       HBITMAP jackBitmap, const PatchJackStyle& style)
    : m_litBitmap(litBitmap), m_jackBitmap(jackBitmap), m_sourceCount(std::max(sourceCount, 0)),
      m_targetCount(std::max(targetCount, 0)),
      m_sourceRects(JackColumn(m_sourceCount, x, y, style)),
      m_targetRects(JackColumn(m_targetCount, x + style.targetOffset, y, style)),
      m_bounds{x, y, x, y}, m_sourceLit(m_sourceCount, 0), m_targetLit(m_targetCount, 0),
      m_imageOffset(style.image), m_centreBias(style.centreBias)
{
    // Both columns, so that no jack lies outside the box that HitTest asks
    // first, whichever column is the longer.
    for (const std::vector<RECT>* column : {&m_sourceRects, &m_targetRects}) {
        for (const RECT& r : *column) {
            m_bounds.right = std::max(m_bounds.right, r.right);
            m_bounds.bottom = std::max(m_bounds.bottom, r.bottom);
        }
    }
}

const std::vector<RECT>& CPatchPort::Rects(int side) const
{
    // Any side other than the source yields the target column, so HasJack checks the side before
    // asking.
    return side == PATCH_SIDE_SOURCE ? m_sourceRects : m_targetRects;
}

bool CPatchPort::HasJack(int side, int jack) const
{
    if (side != PATCH_SIDE_SOURCE && side != PATCH_SIDE_TARGET) {
        return false;
    }
    return jack >= 0 && jack < static_cast<int>(Rects(side).size());
}

// side and jack are written only on a hit; a point in the space between jacks returns false.
bool CPatchPort::HitTest(int x, int y, int& side, int& jack) const
{
    if (!Contains(m_bounds, x, y)) {
        return false;
    }
    for (int s : {PATCH_SIDE_SOURCE, PATCH_SIDE_TARGET}) {
        const std::vector<RECT>& rects = Rects(s);
        for (size_t k = 0; k < rects.size(); ++k) {
            if (Contains(rects[k], x, y)) {
                side = s;
                jack = static_cast<int>(k);
                return true;
            }
        }
    }
    return false;
}

bool CPatchPort::GetJackCentre(int side, int jack, int& x, int& y) const
{
    if (!HasJack(side, jack)) {
        return false;
    }
    const RECT& r = Rects(side)[jack];
    // For a default-style source jack at (41, 52), 23 by 12, this gives 105 / 2 + 1 = 53 and 116 /
    // 2 + 1 = 59.
    x = (r.left + r.right) / 2 + m_centreBias;
    y = (r.top + r.bottom) / 2 + m_centreBias;
    return true;
}

void CPatchPort::DrawJacks(HDC hdc)
{
    // Set before the loops because DrawJack draws to this DC and does nothing while it is null.
    m_hdc = hdc;
    for (int k = 0; k < m_sourceCount; ++k) {
        DrawJack(PATCH_SIDE_SOURCE, k);
    }
    for (int k = 0; k < m_targetCount; ++k) {
        DrawJack(PATCH_SIDE_TARGET, k);
    }
}

void CPatchPort::DrawJack(int side, int jack)
{
    if (!m_hdc || !HasJack(side, jack)) {
        return;
    }
    const RECT& r = Rects(side)[jack];
    HBITMAP image = Lit(side, jack) ? m_litBitmap : m_jackBitmap;
    // The bitmap's own size is used, not the hit rectangle's, so the image is not scaled.
    const SIZE size = BitmapSize(image);
    DrawBitmap(m_hdc, r.left + m_imageOffset.x, r.top + m_imageOffset.y, size.cx, size.cy, image);
}

void CPatchPort::ClearLit()
{
    std::fill(m_sourceLit.begin(), m_sourceLit.end(), 0);
    std::fill(m_targetLit.begin(), m_targetLit.end(), 0);
}

void CPatchPort::SetLit(int side, int jack, int lit)
{
    if (HasJack(side, jack)) {
        (side == PATCH_SIDE_SOURCE ? m_sourceLit : m_targetLit)[jack] = lit;
    }
}

// A jack the port does not have counts as unlit.
int CPatchPort::Lit(int side, int jack) const
{
    if (!HasJack(side, jack)) {
        return 0;
    }
    return (side == PATCH_SIDE_SOURCE ? m_sourceLit : m_targetLit)[jack];
}
