// The simulated screen that window DCs draw on: its size, its pixels, and
// pictures of it or of one window saved as PNG files.
#pragma once

#include <windows.h>

#include <string>

namespace sim {

// Sets the screen's size (1280 x 800 after a machine reset) and fills it
// with the desktop colour.
void SetScreenSize(int width, int height);
SIZE ScreenSize();

// The colour at (x, y) of the screen, CLR_INVALID outside it.
COLORREF ReadScreenPixel(int x, int y);

// The colour at client (x, y) of `hwnd` as shown on the screen;
// CLR_INVALID where that point of the window is not visible.
COLORREF ReadPixel(HWND hwnd, int x, int y);

// The whole screen, or the client area of `hwnd` as the screen shows it
// (what covers it included), as an 8-bit RGB PNG file.
bool SaveScreenPng(const std::string& path);
bool SaveWindowPng(HWND hwnd, const std::string& path);

} // namespace sim
