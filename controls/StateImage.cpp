/*
 * Runs a window that shows one of up to four bitmaps, picked by a state number. Creation stores
 * the first state and the bitmap handles in the record that WM_CREATE attached. From then on
 * BM_SETCHECK changes the state and asks for a repaint, and WM_PAINT looks up the bitmap. The
 * state count is not stored, so each call of the window procedure must pass the one used at
 * creation.
 */
#include "controls/StateImage.h"

#include "controls/ControlDrawing.h"
#include "controls/ControlWindow.h"

namespace {

void PaintStateImage(HWND window, const StateImageRecord& r, int stateCount)
{
    CPaintScope paint(window);
    // A state without a bitmap, or one outside the table, draws nothing.
    if (r.state < 0 || r.state >= stateCount) {
        return;
    }
    const SIZE client = ClientSize(window);
    DrawBitmap(paint.Dc(), 0, 0, client.cx, client.cy, r.bitmaps[r.state]);
}

} // namespace

// The record holds four handles, so stateCount must not exceed 4. The size bitmap sets the
// window's size and is not itself stored.
HWND CreateStateImage(HINSTANCE instance, HWND parent, int id, LPCWSTR className, int x, int y,
                      HBITMAP sizeBitmap, const HBITMAP* bitmaps, int stateCount, int state)
{
    const SIZE size = BitmapSize(sizeBitmap);
    HWND window = CreateControlWindow(instance, parent, id, className, x, y, size.cx, size.cy);
    if (StateImageRecord* r = window ? ControlRecord<StateImageRecord>(window) : nullptr) {
        r->state = state;
        for (int i = 0; i < stateCount; ++i) {
            r->bitmaps[i] = bitmaps[i];
        }
    }
    return FinishControl(window, nullptr);
}

LRESULT StateImageWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, int stateCount)
{
    if (message == WM_CREATE) {
        return AttachControlRecord<StateImageRecord>(window);
    }
    StateImageRecord* r = ControlRecord<StateImageRecord>(window);
    if (!r) {
        return DefWindowProcW(window, message, wParam, lParam);
    }

    switch (message) {
    case WM_DESTROY: DetachControlRecord<StateImageRecord>(window); return 0;
    case WM_ERASEBKGND: return 0;
    case WM_PAINT: PaintStateImage(window, *r, stateCount); return 0;
    case WM_GETDLGCODE: return DLGC_WANTALLKEYS;
    case BM_SETCHECK:
        // Stored unchecked; painting does the range test, and BM_GETCHECK returns the number as it
        // was set.
        r->state = static_cast<int>(wParam);
        InvalidateRect(window, nullptr, FALSE);
        return 0;
    case BM_GETCHECK: return r->state;
    default: return DefWindowProcW(window, message, wParam, lParam);
    }
}
