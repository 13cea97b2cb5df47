// The seam between USER (windows, update regions, the paint protocol) and
// GDI (device contexts and pixels) inside the gui layer. USER calls these
// operations; the GDI side implements them and installs its table once,
// from a static registration in its src/. Until a table is installed,
// GetDC and BeginPaint give no DC and the class background is not erased.
#pragma once

#include <windows.h>

namespace gui {

struct WindowSurfaceOps
{
    // A DC drawing into the client area of `window` (null: the whole
    // screen), its origin at the client's top-left corner. `clip`, in client
    // coordinates, limits drawing to the update area during a paint; null
    // for GetDC. USER calls it for BeginPaint, GetDC and the erase of
    // GetUpdateRect.
    HDC (*getClientDC)(HWND window, const RECT* clip);
    // Gives back a DC that getClientDC made (EndPaint, ReleaseDC).
    void (*releaseDC)(HWND window, HDC dc);
    // DefWindowProc's WM_ERASEBKGND: fills `rect` of `dc` with the class
    // background brush, which may be a brush handle or a COLOR_* index + 1.
    void (*fillBackground)(HDC dc, const RECT* rect, HBRUSH brush);
    // The client area of `window` now measures cx x cy (after creation and
    // after every size change). May be null.
    void (*clientSizeChanged)(HWND window, int cx, int cy);
    // `window` is gone (after WM_NCDESTROY): drop what belongs to it. May be
    // null.
    void (*windowDestroyed)(HWND window);
};

// Installs the table; called once, before main, by the GDI side.
void SetWindowSurfaceOps(const WindowSurfaceOps* ops);

} // namespace gui
