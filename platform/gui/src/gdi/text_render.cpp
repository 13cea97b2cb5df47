// Text runs, TextOutW and the text measuring calls.
#include "gdi/text_render.h"

#include <cwchar>

using gdi::Lock;
using gdi::Painting;
using gdi::State;

namespace gdi {
namespace {

bool IsControl(wchar_t ch)
{
    return ch < 0x20 || ch == 0x7F;
}

Pixel Blend(Pixel under, Pixel over, unsigned alpha)
{
    Pixel result = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        const int d = static_cast<int>((under >> shift) & 0xFF);
        const int s = static_cast<int>((over >> shift) & 0xFF);
        const int mixed = d + ((s - d) * static_cast<int>(alpha) + (s >= d ? 127 : -127)) / 255;
        result |= static_cast<Pixel>(mixed) << shift;
    }
    return result;
}

void Cover(Painting& painting, const std::optional<Box>& clip, int x, int y, unsigned alpha,
           Pixel color)
{
    if (alpha == 0 || (clip && !clip->Contains(x, y)) || !painting.Visible(x, y)) {
        return;
    }
    Surface& surface = *painting.target.surface;
    const int sx = x + painting.target.originX;
    const int sy = y + painting.target.originY;
    if (surface.Monochrome()) {
        if (alpha >= 128) {
            surface.Set(sx, sy, color);
        }
        return;
    }
    surface.Set(sx, sy, alpha >= 255 ? color : Blend(surface.Get(sx, sy), color, alpha));
}

void FillLine(Painting& painting, const std::optional<Box>& clip, int left, int right, int top,
              int thickness, Pixel color)
{
    for (int y = top; y < top + thickness; ++y) {
        for (int x = left; x < right; ++x) {
            Cover(painting, clip, x, y, 255, color);
        }
    }
}

} // namespace

FontInstance* DcFont(GdiState& state, HDC hdc, DcObject*& dc)
{
    dc = state.FindAs<DcObject>(hdc);
    return dc ? FontOf(state, *dc) : nullptr;
}

int TextWidth(FontInstance& font, const std::wstring& text)
{
    int width = 0;
    for (wchar_t ch : text) {
        width += IsControl(ch) ? 0 : font.Advance(ch);
    }
    return width;
}

void DrawRun(Painting& painting, FontInstance& font, const LOGFONTW& logFont, const TextRun& run)
{
    const FontMetrics& metrics = font.Metrics();
    const Pixel color = ToPixel(painting.dc->textColor);
    const int width = TextWidth(font, run.text);
    if (painting.dc->backMode == OPAQUE) {
        Box cell{run.x, run.baseline - metrics.ascent, run.x + width,
                 run.baseline + metrics.descent};
        if (run.clip) {
            cell = Intersect(cell, *run.clip);
        }
        PatternBlit(painting.Blit(), painting.OnSurface(cell), ToPixel(painting.dc->backColor),
                    0xF0);
    }
    int penX = run.x;
    for (size_t i = 0; i < run.text.size(); ++i) {
        const wchar_t ch = run.text[i];
        if (IsControl(ch)) {
            continue;
        }
        const Glyph& glyph = font.GlyphOf(ch);
        for (int gy = 0; gy < glyph.height; ++gy) {
            for (int gx = 0; gx < glyph.width; ++gx) {
                Cover(painting, run.clip, penX + glyph.left + gx, run.baseline - glyph.top + gy,
                      glyph.coverage[static_cast<size_t>(gy) * glyph.width + gx], color);
            }
        }
        if (static_cast<int>(i) == run.mnemonic) {
            FillLine(painting, run.clip, penX, penX + glyph.penAdvance,
                     run.baseline + metrics.underlineOffset, metrics.underlineThickness, color);
        }
        penX += glyph.penAdvance;
    }
    if (logFont.lfUnderline) {
        FillLine(painting, run.clip, run.x, penX, run.baseline + metrics.underlineOffset,
                 metrics.underlineThickness, color);
    }
    if (logFont.lfStrikeOut) {
        FillLine(painting, run.clip, run.x, penX, run.baseline - metrics.ascent / 3,
                 metrics.underlineThickness, color);
    }
}

} // namespace gdi

namespace {

template <typename F> BOOL WithDcFont(HDC hdc, F use)
{
    gdi::GdiState& state = State();
    Lock lock(state.mutex);
    gdi::DcObject* dc = nullptr;
    gdi::FontInstance* font = gdi::DcFont(state, hdc, dc);
    if (!font) {
        return FALSE;
    }
    use(state, *dc, *font);
    return TRUE;
}

void FillTextMetrics(const LOGFONTW& logFont, const gdi::FontMetrics& m, TEXTMETRICW& tm)
{
    tm = TEXTMETRICW{};
    tm.tmHeight = m.height;
    tm.tmAscent = m.ascent;
    tm.tmDescent = m.descent;
    tm.tmInternalLeading = m.internalLeading;
    tm.tmExternalLeading = m.externalLeading;
    tm.tmAveCharWidth = m.averageCharWidth;
    tm.tmMaxCharWidth = m.maxCharWidth;
    tm.tmWeight = logFont.lfWeight == 0 ? FW_NORMAL : logFont.lfWeight;
    tm.tmDigitizedAspectX = 96;
    tm.tmDigitizedAspectY = 96;
    tm.tmFirstChar = 0x20;
    tm.tmLastChar = 0xFFFC;
    tm.tmDefaultChar = 0x1F;
    tm.tmBreakChar = 0x20;
    tm.tmItalic = logFont.lfItalic;
    tm.tmUnderlined = logFont.lfUnderline;
    tm.tmStruckOut = logFont.lfStrikeOut;
    // The pitch bit is set for a variable-pitch font, as documented.
    tm.tmPitchAndFamily = static_cast<BYTE>((m.fixedPitch ? 0 : TMPF_FIXED_PITCH) | TMPF_VECTOR |
                                            TMPF_TRUETYPE | (logFont.lfPitchAndFamily & 0xF0));
    tm.tmCharSet = logFont.lfCharSet;
}

std::wstring TextOf(LPCWSTR text, int count)
{
    if (!text) {
        return {};
    }
    return count < 0 ? std::wstring(text) : std::wstring(text, static_cast<size_t>(count));
}

} // namespace

extern "C" {

BOOL WINAPI TextOutW(HDC hdc, int x, int y, LPCWSTR lpString, int c)
{
    if (c < 0 || (c > 0 && !lpString)) {
        return FALSE;
    }
    gdi::GdiState& state = State();
    Lock lock(state.mutex);
    std::optional<Painting> painting = gdi::BeginPainting(state, hdc);
    if (!painting) {
        return FALSE;
    }
    gdi::DcObject& dc = *painting->dc;
    gdi::FontInstance* font = gdi::FontOf(state, dc);
    if (!font) {
        return FALSE;
    }
    const gdi::FontMetrics& metrics = font->Metrics();
    gdi::TextRun run;
    run.text = TextOf(lpString, c);
    const int width = gdi::TextWidth(*font, run.text);
    const bool updateCp = (dc.textAlign & TA_UPDATECP) != 0;
    if (updateCp) {
        x = dc.position.x;
        y = dc.position.y;
    }
    const UINT horizontal = dc.textAlign & TA_CENTER;
    run.x = horizontal == TA_CENTER ? x - width / 2 : horizontal == TA_RIGHT ? x - width : x;
    const UINT vertical = dc.textAlign & TA_BASELINE;
    run.baseline = vertical == TA_BASELINE ? y
                   : vertical == TA_BOTTOM ? y - metrics.descent
                                           : y + metrics.ascent;
    gdi::DrawRun(*painting, *font, state.FindAs<gdi::FontObject>(dc.font)->logFont, run);
    if (updateCp) {
        dc.position.x = horizontal == TA_RIGHT    ? x - width
                        : horizontal == TA_CENTER ? x
                                                  : x + width;
    }
    return TRUE;
}

BOOL WINAPI GetTextExtentPoint32W(HDC hdc, LPCWSTR lpString, int c, LPSIZE psizl)
{
    if (!psizl || c < 0 || (c > 0 && !lpString)) {
        return FALSE;
    }
    return WithDcFont(hdc, [&](gdi::GdiState&, gdi::DcObject&, gdi::FontInstance& font) {
        psizl->cx = gdi::TextWidth(font, TextOf(lpString, c));
        psizl->cy = font.Metrics().height;
    });
}

BOOL WINAPI GetTextMetricsW(HDC hdc, LPTEXTMETRICW lptm)
{
    if (!lptm) {
        return FALSE;
    }
    return WithDcFont(hdc, [&](gdi::GdiState& state, gdi::DcObject& dc, gdi::FontInstance& font) {
        FillTextMetrics(state.FindAs<gdi::FontObject>(dc.font)->logFont, font.Metrics(), *lptm);
    });
}

} // extern "C"
