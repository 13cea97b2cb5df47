// Four-state image: shows the state its owner sets; no input.
#include "controls/Controls.h"

#include "controls/StateImage.h"

// The window takes its size from the picture of state 0, whatever state it starts in.
HWND CreateState4(HINSTANCE instance, HWND parent, int id, int x, int y, LPCWSTR state0Name,
                  LPCWSTR state1Name, LPCWSTR state2Name, LPCWSTR state3Name, int initialState)
{
    const LPCWSTR names[4] = {state0Name, state1Name, state2Name, state3Name};
    HBITMAP bitmaps[4];
    for (int i = 0; i < 4; ++i) {
        bitmaps[i] = LoadBitmapCached(instance, names[i]);
    }
    // The cast turns a negative state into a huge number, so one test catches both ends: -1 and 7
    // become 3, while 2 stays 2.
    const int state = static_cast<unsigned>(initialState) >= 4 ? 3 : initialState;
    return CreateStateImage(instance, parent, id, L"Tav_State4Class", x, y, bitmaps[0], bitmaps, 4,
                            state);
}

LRESULT CALLBACK State4WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The count must match the table filled at creation.
    return StateImageWndProc(window, message, wParam, lParam, 4);
}
