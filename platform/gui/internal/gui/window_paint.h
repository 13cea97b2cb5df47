// The drawing side's half of the seam with the windowing side: where a
// window shows on the simulated screen (taken from the windowing side's
// public calls unless a test installs its own answer), and the window DCs
// behind the WindowSurfaceOps table of gui/window_surface.h.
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

// `client` false asks for the whole window.
struct WindowGeometry
{
    WindowDrawArea (*areaOf)(HWND hwnd, bool client);
};

// Installed at start-up from the windowing side's calls; tests of the
// drawing side alone install their own and put the old one back.
void SetWindowGeometry(const WindowGeometry& geometry);
WindowGeometry CurrentWindowGeometry();

// A DC on the client area of `hwnd` (null: the whole screen), clipped to
// `paint` (client coordinates) during a paint; the getClientDC of the
// surface table. ReleaseWindowDc gives it back (releaseDC).
HDC CreateWindowDc(HWND hwnd, const RECT* paint);
void ReleaseWindowDc(HDC hdc);

// The class-background erase: `brush` is a brush or a system colour index
// plus 1, as in WNDCLASS; a null brush erases nothing.
void EraseBackground(HDC hdc, HBRUSH brush, const RECT& rect);

// The simulated screen's size, for GetSystemMetrics.
SIZE ScreenSize();

} // namespace gui
