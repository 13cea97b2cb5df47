// What the three- and four-state images share: a state set by the owner
// and one bitmap per state.
#pragma once

#include <windows.h>

struct StateImageRecord
{
    int state;
    HBITMAP bitmaps[4]; // by state; the three-state image uses three
};

// The window procedure of both, but for the three-state image's presses.
LRESULT StateImageWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, int stateCount);
// The creators' common part: the window in the size of sizeBitmap.
HWND CreateStateImage(HINSTANCE instance, HWND parent, int id, LPCWSTR className, int x, int y,
                      HBITMAP sizeBitmap, const HBITMAP* bitmaps, int stateCount, int state);
