// Two-image toggle: flips its state when clicked; the owner confirms the
// shown state with BM_SETCHECK.
#include "controls/Controls.h"

#include "controls/ControlDrawing.h"
#include "controls/ControlWindow.h"

namespace {

// The bitmaps are set once at creation; the state changes with clicks and BM_SETCHECK.
struct TogleRecord
{
    int state;
    HBITMAP bitmapOn;
    HBITMAP bitmapOff;
};

void PaintTogle(HWND window, const TogleRecord& r)
{
    CPaintScope paint(window);
    const SIZE client = ClientSize(window);
    // A state other than 1 shows the off picture, matching BM_GETCHECK, which reports it as 0.
    DrawBitmap(paint.Dc(), 0, 0, client.cx, client.cy, r.state == 1 ? r.bitmapOn : r.bitmapOff);
}

} // namespace

HWND CreateTogle(HINSTANCE instance, HWND parent, int id, int x, int y, LPCWSTR onName,
                 LPCWSTR offName)
{
    HBITMAP on = LoadBitmapCached(instance, onName);
    HBITMAP off = LoadBitmapCached(instance, offName);
    // The on picture sets the window's size, and the off picture is drawn into the same rectangle.
    const SIZE size = BitmapSize(on);
    HWND window =
        CreateControlWindow(instance, parent, id, L"Tav_TogleClass", x, y, size.cx, size.cy);
    if (TogleRecord* r = window ? ControlRecord<TogleRecord>(window) : nullptr) {
        // Starts switched off, until a click or BM_SETCHECK.
        r->state = 0;
        r->bitmapOn = on;
        r->bitmapOff = off;
    }
    return FinishControl(window, nullptr);
}

LRESULT CALLBACK TogleWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_CREATE) {
        return AttachControlRecord<TogleRecord>(window);
    }
    TogleRecord* r = ControlRecord<TogleRecord>(window);
    if (!r) {
        return DefWindowProcW(window, message, wParam, lParam);
    }

    switch (message) {
    case WM_DESTROY: DetachControlRecord<TogleRecord>(window); return 0;
    case WM_ERASEBKGND: return 0;
    case WM_PAINT: PaintTogle(window, *r); return 0;
    case WM_GETDLGCODE: return DLGC_WANTALLKEYS;
    case BM_GETCHECK: return r->state == 1 ? 1 : 0;
    case BM_SETCHECK: SetCheckState(window, r->state, wParam); return 0;
    case WM_LBUTTONDOWN: PressControl(window); return 0;
    // The flip happens at the release, not at the press. Nothing is redrawn here; the new picture
    // appears with a later paint.
    case WM_LBUTTONUP:
        ReleaseCapture();
        // The state changes before the parent is told, so an owner that answers with BM_GETCHECK
        // reads the new one. Zero becomes 1, and other values become 0.
        r->state = r->state == 0 ? 1 : 0;
        PostCommandToParent(window, MAKEWPARAM(ControlId(window), 1),
                            reinterpret_cast<LPARAM>(window));
        return 0;
    default: return DefWindowProcW(window, message, wParam, lParam);
    }
}
