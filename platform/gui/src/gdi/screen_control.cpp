// The test-facing controls of the simulated screen.
#include "gdi/gdi_state.h"
#include "gdi/png_file.h"

#include <gui/window_paint.h>
#include <sim/screen.h>

namespace sim {
namespace {

gui::WindowDrawArea ClientAreaOf(HWND hwnd)
{
    const gui::WindowGeometry geometry = gui::CurrentWindowGeometry();
    return geometry.areaOf ? geometry.areaOf(hwnd, true) : gui::WindowDrawArea{};
}

} // namespace

void SetScreenSize(int width, int height)
{
    gdi::GdiState& state = gdi::State();
    gdi::Lock lock(state.mutex);
    state.Screen().Reset(width, height, gdi::ToPixel(GetSysColor(COLOR_DESKTOP)));
}

SIZE ScreenSize()
{
    return gui::ScreenSize();
}

COLORREF ReadScreenPixel(int x, int y)
{
    gdi::GdiState& state = gdi::State();
    gdi::Lock lock(state.mutex);
    const gdi::Surface& screen = state.Screen();
    if (!screen.Bounds().Contains(x, y)) {
        return CLR_INVALID;
    }
    return gdi::ToColorRef(screen.Get(x, y));
}

COLORREF ReadPixel(HWND hwnd, int x, int y)
{
    const gui::WindowDrawArea area = ClientAreaOf(hwnd);
    const int sx = area.origin.x + x;
    const int sy = area.origin.y + y;
    for (const RECT& rect : area.visible) {
        if (sx >= rect.left && sx < rect.right && sy >= rect.top && sy < rect.bottom) {
            return ReadScreenPixel(sx, sy);
        }
    }
    return CLR_INVALID;
}

bool SaveScreenPng(const std::string& path)
{
    gdi::GdiState& state = gdi::State();
    gdi::Lock lock(state.mutex);
    return gdi::WritePng(path, state.Screen(), state.Screen().Bounds());
}

bool SaveWindowPng(HWND hwnd, const std::string& path)
{
    const gui::WindowDrawArea area = ClientAreaOf(hwnd);
    if (!area.exists) {
        return false;
    }
    gdi::GdiState& state = gdi::State();
    gdi::Lock lock(state.mutex);
    const gdi::Box box{area.origin.x, area.origin.y, area.origin.x + area.size.cx,
                       area.origin.y + area.size.cy};
    return gdi::WritePng(path, state.Screen(), box);
}

} // namespace sim
