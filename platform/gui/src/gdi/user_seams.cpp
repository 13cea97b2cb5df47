// The drawing side joins the windowing side: the window-surface table that
// GetDC, BeginPaint and DefWindowProc's erase use, the resource finder of
// LoadMenuW and its kin, and where windows show, from USER's own calls.
#include <gui/module_resources.h>
#include <gui/resource_source.h>
#include <gui/window_paint.h>
#include <gui/window_surface.h>

#include <algorithm>

namespace {

RECT ScreenRectOfClient(HWND hwnd)
{
    RECT client{};
    GetClientRect(hwnd, &client);
    POINT origin{0, 0};
    ClientToScreen(hwnd, &origin);
    return {origin.x, origin.y, origin.x + client.right, origin.y + client.bottom};
}

// A window shows where its client area lies inside every ancestor's client
// area, while it and all of them are visible. Windows above it are not
// subtracted: what is painted last is what the screen shows.
gui::WindowDrawArea AreaFromUser(HWND hwnd, bool)
{
    gui::WindowDrawArea area;
    if (!IsWindow(hwnd)) {
        return area;
    }
    area.exists = true;
    RECT visible = ScreenRectOfClient(hwnd);
    area.origin = {visible.left, visible.top};
    area.size = {visible.right - visible.left, visible.bottom - visible.top};
    for (HWND w = hwnd; w; w = (GetWindowLongW(w, GWL_STYLE) & WS_CHILD) ? GetParent(w) : nullptr) {
        if (!IsWindowVisible(w)) {
            return area;
        }
        const RECT limit = ScreenRectOfClient(w);
        visible = {std::max(visible.left, limit.left), std::max(visible.top, limit.top),
                   std::min(visible.right, limit.right), std::min(visible.bottom, limit.bottom)};
    }
    if (visible.right > visible.left && visible.bottom > visible.top) {
        area.visible.push_back(visible);
    }
    return area;
}

HDC ClientDc(HWND window, const RECT* clip)
{
    return gui::CreateWindowDc(window, clip);
}

void ReleaseClientDc(HWND, HDC dc)
{
    gui::ReleaseWindowDc(dc);
}

void FillBackground(HDC dc, const RECT* rect, HBRUSH brush)
{
    if (rect) {
        gui::EraseBackground(dc, brush, *rect);
    }
}

const gui::WindowSurfaceOps kSurfaceOps{&ClientDc, &ReleaseClientDc, &FillBackground, nullptr,
                                        nullptr};

bool JoinUser()
{
    gui::SetWindowGeometry({&AreaFromUser});
    gui::SetWindowSurfaceOps(&kSurfaceOps);
    gui::SetResourceFinder(&gui::FindResourceBytes);
    return true;
}

const bool g_joined = JoinUser();

} // namespace
