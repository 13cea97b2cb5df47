// Stereo level meter: two columns of one bar picture, lit in percent.
#include "controls/Controls.h"

#include "controls/ControlDrawing.h"
#include "controls/ControlWindow.h"

namespace {

// State of one meter. The background is handed back with its ownership flag on WM_DESTROY; the bar
// comes from LoadBitmapCached and is left alone.
struct PeakRecord
{
    int left;
    int right;
    HBITMAP background;
    bool ownsBackground;
    HBITMAP bar;
};

void DrawColumn(HDC dc, HBITMAP bar, int x, int top, int percent)
{
    const SIZE size = BitmapSize(bar);
    // Percentages outside 0..100 light the whole column or none of it.
    const int dark = Clamp(size.cy - size.cy * percent / 100, 0, size.cy);
    FillBlack(dc, x, top, size.cx, dark);
    DrawBitmapPart(dc, x, top + dark, size.cx, size.cy - dark, bar, 0, dark);
}

void DrawPeakMeter(HDC dc, const PeakRecord& r, SIZE client)
{
    const SIZE bar = BitmapSize(r.bar);
    // Centres one bar's width; the columns then start one pixel before it and right after it. With
    // a client 20 wide and a bar 6 wide this is 7, so the columns cover 6 to 11 and 13 to 18, one
    // pixel apart.
    const int x0 = (client.cx - bar.cx) / 2;
    const int top = (client.cy - bar.cy) / 2;
    DrawColumn(dc, r.bar, x0 - 1, top, r.left);
    DrawColumn(dc, r.bar, x0 + bar.cx, top, r.right);
}

void PaintPeak(HWND window, const PeakRecord& r)
{
    CPaintScope paint(window);
    const SIZE client = ClientSize(window);
    CMemoryCanvas canvas(paint.Dc(), client.cx, client.cy);
    DrawBitmap(canvas.Dc(), 0, 0, client.cx, client.cy, r.background);
    // Without a bar bitmap the meter shows just its background.
    if (r.bar) {
        DrawPeakMeter(canvas.Dc(), r, client);
    }
    canvas.CopyTo(paint.Dc());
}

} // namespace

HWND CreatePeak(HINSTANCE instance, HWND parent, int id, int x, int y, int cutWidth, int cutHeight,
                LPCWSTR backgroundName, LPCWSTR barName)
{
    const ControlBackground background =
        LoadControlBackground(instance, parent, backgroundName, x, y, cutWidth, cutHeight);
    HBITMAP bar = LoadBitmapCached(instance, barName);
    // The background bitmap sets the window size, so PaintPeak fills the client area with it
    // exactly.
    const SIZE size = BitmapSize(background.bitmap);
    HWND window =
        CreateControlWindow(instance, parent, id, L"Tav_PeakClass", x, y, size.cx, size.cy);
    if (PeakRecord* r = window ? ControlRecord<PeakRecord>(window) : nullptr) {
        // Both columns start fully lit. A first WM_SETLEVEL of 100 and 100 therefore counts as
        // unchanged and draws nothing.
        r->left = 100;
        r->right = 100;
        r->background = background.bitmap;
        r->ownsBackground = background.owned;
        r->bar = bar;
    }
    return FinishControl(window, background.owned ? background.bitmap : nullptr);
}

LRESULT CALLBACK PeakWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_CREATE) {
        return AttachControlRecord<PeakRecord>(window);
    }
    PeakRecord* r = ControlRecord<PeakRecord>(window);
    if (!r) {
        return DefWindowProcW(window, message, wParam, lParam);
    }

    switch (message) {
    case WM_DESTROY:
        // Needs the record's handle and flag, so it must come before the detach.
        ReleaseControlBackground(r->background, r->ownsBackground);
        DetachControlRecord<PeakRecord>(window);
        return 0;
    // Skipping the erase avoids flicker, as PaintPeak covers the whole client area in one copy.
    case WM_ERASEBKGND: return 0;
    case WM_PAINT: PaintPeak(window, *r); return 0;
    case WM_GETDLGCODE: return DLGC_WANTALLKEYS;
    case WM_SETLEVEL: {
        const int left = SignedLow(lParam);
        const int right = SignedHigh(lParam);
        // Repeated equal levels cost no drawing.
        if (left != r->left || right != r->right) {
            r->left = left;
            r->right = right;
            if (r->bar) {
                CWindowDc dc(window);
                // Can draw over the old state without restoring the background, because DrawColumn
                // rewrites the full height of each column, dark part and lit part.
                DrawPeakMeter(dc.Dc(), *r, ClientSize(window));
            }
        }
        return 0;
    }
    default: return DefWindowProcW(window, message, wParam, lParam);
    }
}
