// Between the windowing side and the drawing side of the gui layer: what the
// drawing side needs to know of a window to draw into it, and the DCs and
// erasing the windowing side asks of it (BeginPaint, WM_ERASEBKGND).
#pragma once

#include <windows.h>

#include <vector>

namespace gui {

// Where a window shows on the simulated screen, in screen coordinates.
struct WindowDrawArea
{
    bool exists = false;
    // Top-left of the area on the screen (client or whole window).
    POINT origin = {0, 0};
    SIZE size = {0, 0};
    // The parts of the area that are visible: inside every ancestor's client
    // area and not covered by a window above it. Empty while hidden.
    std::vector<RECT> visible;
};

// The windowing side answers these for any HWND; `client` false asks for
// the whole window (GetWindowDC).
struct WindowGeometry
{
    WindowDrawArea (*areaOf)(HWND hwnd, bool client);
};

// Installed by the windowing side at start-up (static registration); tests
// of the drawing side alone install their own and put the old one back.
void SetWindowGeometry(const WindowGeometry& geometry);
WindowGeometry CurrentWindowGeometry();

// BeginPaint's DC: the client area, further clipped to `paint` (client
// coordinates). EndPaint gives it back with ReleasePaintDc.
HDC CreatePaintDc(HWND hwnd, const RECT& paint);
void ReleasePaintDc(HDC hdc);

// The class-background erase: `brush` is a brush or a system colour index
// plus 1, as in WNDCLASS; a null brush erases nothing.
void EraseBackground(HDC hdc, HBRUSH brush, const RECT& rect);

// The simulated screen's size, for GetSystemMetrics.
SIZE ScreenSize();

} // namespace gui
