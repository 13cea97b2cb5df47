// Block transfers, rectangle fills and single pixels.
#include "gdi/painting.h"

#include <gui/window_paint.h>

using gdi::Lock;
using gdi::Painting;
using gdi::State;

namespace {

// The ternary raster operation index sits in bits 16 to 23 of a raster code: SRCCOPY, 0x00CC0020,
// gives 0xCC, and PATCOPY, 0x00F00021, gives 0xF0. The other bits play no part in the transfers
// here.
uint8_t RopCode(DWORD rop)
{
    return static_cast<uint8_t>((rop >> 16) & 0xFF);
}

// Common path of BitBlt, StretchBlt and PatBlt. The lock is held from the first DC lookup to the
// last pixel, because the paintings refer to objects owned by the shared state. hdcSrc is looked
// up only when the operation reads a source, so callers may pass null with a pattern-only code.
BOOL Transfer(HDC hdcDest, int xDest, int yDest, int wDest, int hDest, HDC hdcSrc, int xSrc,
              int ySrc, int wSrc, int hSrc, DWORD rop, bool stretch)
{
    gdi::GdiState& state = State();
    Lock lock(state.mutex);
    std::optional<Painting> painting = gdi::BeginPainting(state, hdcDest);
    if (!painting) {
        return FALSE;
    }
    const uint8_t code = RopCode(rop);
    gdi::Pixel pattern = gdi::kBlack;
    if (gdi::RopUsesPattern(code)) {
        // The brush comes from the destination DC. When it has no colour the whole transfer ends
        // as a success, even for an operation that would also read the source.
        const std::optional<COLORREF> color = gdi::BrushColor(state, painting->dc->brush);
        if (!color) {
            return TRUE; // a hollow brush paints nothing
        }
        pattern = gdi::ToPixel(*color);
    }
    const gdi::BlitTarget target = painting->Blit();
    // Callers give DC coordinates; adding the origin turns them into surface coordinates, which
    // the blit routines take.
    const int x = xDest + painting->target.originX;
    const int y = yDest + painting->target.originY;
    if (!gdi::RopUsesSource(code)) {
        // Negative sizes extend left or up from the start point, so the corners are sorted first:
        // x = 10 with wDest = -4 covers 6 up to 10.
        gdi::PatternBlit(target,
                         gdi::Box{std::min(x, x + wDest), std::min(y, y + hDest),
                                  std::max(x, x + wDest), std::max(y, y + hDest)},
                         pattern, code);
        return TRUE;
    }
    std::optional<Painting> source = gdi::BeginPainting(state, hdcSrc);
    if (!source) {
        return FALSE;
    }
    // The background colour that goes with the surface is the source DC's, not the destination's.
    const gdi::BlitSource from{source->target.surface, gdi::ToPixel(source->dc->backColor)};
    // The stretch mode is read from the destination DC and matters only to StretchBlt; BitBlt
    // passes equal source and destination sizes, so no scaling mode is needed.
    const auto mode = stretch ? static_cast<gdi::StretchMode>(painting->dc->stretchMode)
                              : gdi::StretchMode::ColorOnColor;
    gdi::StretchBlit(target, x, y, wDest, hDest, from, xSrc + source->target.originX,
                     ySrc + source->target.originY, wSrc, hSrc, pattern, code, mode);
    return TRUE;
}

// Returns 0 only when the DC cannot be painted on. A brush without a colour draws nothing and
// still counts as success, which lets FrameRect go on through its edges.
int FillBox(HDC hdc, const gdi::Box& box, HBRUSH hbr)
{
    gdi::GdiState& state = State();
    Lock lock(state.mutex);
    std::optional<Painting> painting = gdi::BeginPainting(state, hdc);
    if (!painting) {
        return 0;
    }
    const std::optional<COLORREF> color = gdi::BrushColor(state, hbr);
    if (color) {
        // 0xF0 is the code of PATCOPY: the result is the pattern alone, whatever the destination
        // held.
        gdi::PatternBlit(painting->Blit(), painting->OnSurface(box), gdi::ToPixel(*color), 0xF0);
    }
    return 1;
}

} // namespace

extern "C" {

BOOL WINAPI BitBlt(HDC hdc, int x, int y, int cx, int cy, HDC hdcSrc, int x1, int y1, DWORD rop)
{
    return Transfer(hdc, x, y, cx, cy, hdcSrc, x1, y1, cx, cy, rop, false);
}

BOOL WINAPI StretchBlt(HDC hdcDest, int xDest, int yDest, int wDest, int hDest, HDC hdcSrc,
                       int xSrc, int ySrc, int wSrc, int hSrc, DWORD rop)
{
    return Transfer(hdcDest, xDest, yDest, wDest, hDest, hdcSrc, xSrc, ySrc, wSrc, hSrc, rop, true);
}

BOOL WINAPI PatBlt(HDC hdc, int x, int y, int w, int h, DWORD rop)
{
    // Transfer gets a null source DC below, so an operation that needs a source is turned down
    // before any state is touched.
    if (gdi::RopUsesSource(RopCode(rop))) {
        return FALSE;
    }
    return Transfer(hdc, x, y, w, h, nullptr, 0, 0, w, h, rop, false);
}

int WINAPI FillRect(HDC hDC, CONST RECT* lprc, HBRUSH hbr)
{
    if (!lprc) {
        return 0;
    }
    return FillBox(hDC, {lprc->left, lprc->top, lprc->right, lprc->bottom}, hbr);
}

int WINAPI FrameRect(HDC hDC, CONST RECT* lprc, HBRUSH hbr)
{
    if (!lprc) {
        return 0;
    }
    const RECT& r = *lprc;
    // An empty or inverted rectangle succeeds without the DC being looked up.
    if (r.right <= r.left || r.bottom <= r.top) {
        return 1;
    }
    // The top and bottom edges take the full width and the sides leave out those rows, so corners
    // are not painted twice. For {0, 0, 10, 5} the top is row 0, the bottom row 4, and the sides
    // cover rows 1 to 3.
    const gdi::Box edges[] = {{r.left, r.top, r.right, r.top + 1},
                              {r.left, r.bottom - 1, r.right, r.bottom},
                              {r.left, r.top + 1, r.left + 1, r.bottom - 1},
                              {r.right - 1, r.top + 1, r.right, r.bottom - 1}};
    for (const gdi::Box& edge : edges) {
        // Each edge takes and releases the lock on its own, so the frame as a whole is not one
        // atomic step.
        if (!FillBox(hDC, edge, hbr)) {
            return 0;
        }
    }
    return 1;
}

COLORREF WINAPI SetPixel(HDC hdc, int x, int y, COLORREF color)
{
    gdi::GdiState& state = State();
    Lock lock(state.mutex);
    std::optional<Painting> painting = gdi::BeginPainting(state, hdc);
    // Visible is asked in DC coordinates, before the origin is added. A pixel it rejects is
    // reported like a bad DC, with CLR_INVALID.
    if (!painting || !painting->Visible(x, y)) {
        return CLR_INVALID;
    }
    gdi::Surface& surface = *painting->target.surface;
    const int sx = x + painting->target.originX;
    const int sy = y + painting->target.originY;
    surface.Set(sx, sy, gdi::ToPixel(color));
    // The pixel is read back, so the caller gets the colour the surface holds rather than the one
    // asked for.
    return gdi::ToColorRef(surface.Get(sx, sy));
}

COLORREF WINAPI GetPixel(HDC hdc, int x, int y)
{
    gdi::GdiState& state = State();
    Lock lock(state.mutex);
    std::optional<Painting> painting = gdi::BeginPainting(state, hdc);
    if (!painting || !painting->Visible(x, y)) {
        return CLR_INVALID;
    }
    return gdi::ToColorRef(
        painting->target.surface->Get(x + painting->target.originX, y + painting->target.originY));
}

} // extern "C"

namespace gui {

void EraseBackground(HDC hdc, HBRUSH brush, const RECT& rect)
{
    // A null brush leaves the background as it is.
    if (brush) {
        FillRect(hdc, &rect, brush);
    }
}

} // namespace gui
