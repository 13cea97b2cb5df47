// Three-state image: shows the state its owner sets and reports presses.
#include "controls/Controls.h"

#include "controls/ControlWindow.h"
#include "controls/StateImage.h"

HWND CreateState3(HINSTANCE instance, HWND parent, int id, int x, int y, LPCWSTR state1Name,
                  LPCWSTR state2Name, LPCWSTR state0Name)
{
    HBITMAP state1 = LoadBitmapCached(instance, state1Name);
    HBITMAP state2 = LoadBitmapCached(instance, state2Name);
    HBITMAP state0 = LoadBitmapCached(instance, state0Name);
    const HBITMAP bitmaps[3] = {state0, state1, state2};
    return CreateStateImage(instance, parent, id, L"Tav_State3Class", x, y, state1, bitmaps, 3, 0);
}

LRESULT CALLBACK State3WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_LBUTTONDOWN:
        SetCapture(window);
        SetFocus(window);
        // Reported at the press; the owner sets the state it wants.
        PostCommandToParent(window, ControlId(window), ShortHandle(window));
        return 0;
    case WM_LBUTTONUP: ReleaseCapture(); return 0;
    default: return StateImageWndProc(window, message, wParam, lParam, 3);
    }
}
