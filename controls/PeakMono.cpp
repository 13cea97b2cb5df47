// Mono peak meter: a bar lit from the bottom up to a height in pixels.
#include "controls/Controls.h"

#include "controls/ControlDrawing.h"
#include "controls/ControlWindow.h"

namespace {

// State of one meter window. It is attached at WM_CREATE, filled in by CreatePeakMono once the
// window exists, and detached at WM_DESTROY.
struct PeakMonoRecord
{
    int level;
    HBITMAP background;
    bool ownsBackground;
    HBITMAP bar;
};

// Splits the bar's rectangle at one row: background above it, bar picture below. With a bar 100
// pixels high and a level of 30, unlit is 70 and rows 70 to 99 come from the bar. The two parts
// cover the whole rectangle, so a new level can be drawn straight over the old one.
void DrawPeakMonoBar(HDC dc, const PeakMonoRecord& r)
{
    const SIZE bar = BitmapSize(r.bar);
    // A level beyond the bar lights all of it, a negative one none of it.
    const int unlit = Clamp(bar.cy - r.level, 0, bar.cy);
    DrawBitmap(dc, 0, 0, bar.cx, unlit, r.background);
    DrawBitmapPart(dc, 0, unlit, bar.cx, bar.cy - unlit, r.bar, 0, unlit);
}

void PaintPeakMono(HWND window, const PeakMonoRecord& r)
{
    CPaintScope paint(window);
    const SIZE client = ClientSize(window);
    CMemoryCanvas canvas(paint.Dc(), client.cx, client.cy);
    DrawBitmap(canvas.Dc(), 0, 0, client.cx, client.cy, r.background);
    if (r.bar) {
        DrawPeakMonoBar(canvas.Dc(), r);
    }
    canvas.CopyTo(paint.Dc());
}

} // namespace

HWND CreatePeakMono(HINSTANCE instance, HWND parent, int id, int x, int y, int cutWidth,
                    int cutHeight, LPCWSTR backgroundName, LPCWSTR barName)
{
    const ControlBackground background =
        LoadControlBackground(instance, parent, backgroundName, x, y, cutWidth, cutHeight);
    HBITMAP bar = LoadBitmapCached(instance, barName);
    const SIZE size = BitmapSize(background.bitmap);
    HWND window =
        CreateControlWindow(instance, parent, id, L"Tav_PeakMonoClass", x, y, size.cx, size.cy);
    // The record exists only if WM_CREATE attached it, so a failed creation skips the setup.
    if (PeakMonoRecord* r = window ? ControlRecord<PeakMonoRecord>(window) : nullptr) {
        r->level = 96;
        r->background = background.bitmap;
        r->ownsBackground = background.owned;
        r->bar = bar;
    }
    // The bitmap is handed over only when this control owns it; a shared one is not.
    return FinishControl(window, background.owned ? background.bitmap : nullptr);
}

LRESULT CALLBACK PeakMonoWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_CREATE) {
        return AttachControlRecord<PeakMonoRecord>(window);
    }
    PeakMonoRecord* r = ControlRecord<PeakMonoRecord>(window);
    // Some messages arrive before WM_CREATE or after WM_DESTROY, when there is no record to work
    // on.
    if (!r) {
        return DefWindowProcW(window, message, wParam, lParam);
    }

    switch (message) {
    case WM_DESTROY:
        // Must come before the detach, since the handle and its ownership flag are read from the
        // record.
        ReleaseControlBackground(r->background, r->ownsBackground);
        DetachControlRecord<PeakMonoRecord>(window);
        return 0;
    case WM_ERASEBKGND: return 0;
    case WM_PAINT: PaintPeakMono(window, *r); return 0;
    case WM_GETDLGCODE: return DLGC_WANTALLKEYS;
    case WM_SETLEVEL: {
        const int level = static_cast<LONG>(lParam);
        if (level != r->level) {
            r->level = level;
            // Draws at once instead of waiting for WM_PAINT. A later paint gives the same picture,
            // as the level is already stored.
            if (r->bar) {
                CWindowDc dc(window);
                DrawPeakMonoBar(dc.Dc(), *r);
            }
        }
        return 0;
    }
    default: return DefWindowProcW(window, message, wParam, lParam);
    }
}
