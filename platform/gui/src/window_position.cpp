// Position, size, z-order and visibility. Every change goes through
// SetWindowPos: WM_WINDOWPOSCHANGING, the change, WM_WINDOWPOSCHANGED (whose
// default handling sends WM_MOVE and WM_SIZE); ShowWindow sends
// WM_SHOWWINDOW first and activates a top-level window it shows.
#include "user_internal.h"

#include <algorithm>

using namespace gui;

namespace {

// Moves a window within its z-order list as hWndInsertAfter asks.
void Reorder(Window& w, HWND insertAfter)
{
    UserState& state = State();
    Window* parent = FindWindowObject(w.parent);
    std::vector<HWND>& list = parent != nullptr ? parent->children : state.topLevels;
    list.erase(std::remove(list.begin(), list.end(), w.handle), list.end());
    auto firstNonTopmost = [&] {
        return std::find_if(list.begin(), list.end(), [](HWND h) {
            const Window* o = FindWindowObject(h);
            return o != nullptr && (o->exStyle & WS_EX_TOPMOST) == 0;
        });
    };
    if (parent == nullptr && insertAfter == HWND_TOPMOST) {
        w.exStyle |= WS_EX_TOPMOST;
        list.insert(list.begin(), w.handle);
    } else if (parent == nullptr && insertAfter == HWND_NOTOPMOST) {
        w.exStyle &= ~WS_EX_TOPMOST;
        list.insert(firstNonTopmost(), w.handle);
    } else if (insertAfter == HWND_TOP || insertAfter == HWND_TOPMOST ||
               insertAfter == HWND_NOTOPMOST) {
        list.insert((w.exStyle & WS_EX_TOPMOST) != 0 || parent != nullptr ? list.begin()
                                                                          : firstNonTopmost(),
                    w.handle);
    } else if (insertAfter == HWND_BOTTOM) {
        list.push_back(w.handle);
    } else {
        auto at = std::find(list.begin(), list.end(), insertAfter);
        list.insert(at == list.end() ? list.end() : at + 1, w.handle);
    }
}

} // namespace

BOOL WINAPI SetWindowPos(HWND hWnd, HWND hWndInsertAfter, int X, int Y, int cx, int cy, UINT uFlags)
{
    WINDOWPOS pos{hWnd, hWndInsertAfter, X, Y, cx, cy, uFlags};
    {
        std::lock_guard<std::mutex> lock(State().lock);
        const Window* w = FindWindowObject(hWnd);
        if (w == nullptr) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        if (w->rect.left == X && w->rect.top == Y) {
            pos.flags |= SWP_NOMOVE;
        }
        if (w->rect.right - w->rect.left == cx && w->rect.bottom - w->rect.top == cy) {
            pos.flags |= SWP_NOSIZE;
        }
        const bool visible = (w->style & WS_VISIBLE) != 0;
        if ((visible && (pos.flags & SWP_SHOWWINDOW)) ||
            (!visible && (pos.flags & SWP_HIDEWINDOW))) {
            pos.flags &= ~(SWP_SHOWWINDOW | SWP_HIDEWINDOW);
        }
    }
    if ((pos.flags & SWP_NOSENDCHANGING) == 0) {
        CallProcedure(hWnd, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&pos));
    }
    bool sizeChanged = false;
    bool activate = false;
    {
        std::lock_guard<std::mutex> lock(State().lock);
        Window* w = FindWindowObject(hWnd);
        if (w == nullptr) {
            return FALSE;
        }
        const RECT before = w->rect;
        const bool wasShown = IsShownChain(*w);
        if ((pos.flags & SWP_NOMOVE) == 0) {
            const int width = w->rect.right - w->rect.left;
            const int height = w->rect.bottom - w->rect.top;
            w->rect = RECT{pos.x, pos.y, pos.x + width, pos.y + height};
        }
        if ((pos.flags & SWP_NOSIZE) == 0) {
            w->rect.right = w->rect.left + (pos.cx < 0 ? 0 : pos.cx);
            w->rect.bottom = w->rect.top + (pos.cy < 0 ? 0 : pos.cy);
            sizeChanged = true;
        }
        // Until WM_NCCALCSIZE answers, the client keeps its insets.
        const RECT insets{w->client.left - before.left, w->client.top - before.top,
                          before.right - w->client.right, before.bottom - w->client.bottom};
        w->client = RECT{w->rect.left + insets.left, w->rect.top + insets.top,
                         w->rect.right - insets.right, w->rect.bottom - insets.bottom};
        if ((pos.flags & SWP_NOZORDER) == 0) {
            Reorder(*w, pos.hwndInsertAfter);
        }
        if ((pos.flags & SWP_SHOWWINDOW) != 0) {
            w->style |= WS_VISIBLE;
        }
        if ((pos.flags & SWP_HIDEWINDOW) != 0) {
            w->style &= ~WS_VISIBLE;
        }
        const bool shown = IsShownChain(*w);
        const bool moved = (pos.flags & (SWP_NOMOVE | SWP_NOSIZE)) != (SWP_NOMOVE | SWP_NOSIZE);
        if (wasShown && (!shown || moved) && w->parent != nullptr) {
            InvalidateParentArea(*w, before);
        }
        if (shown && (!wasShown || (moved && (pos.flags & SWP_NOREDRAW) == 0))) {
            InvalidateWholeTree(*w);
        }
        activate = (pos.flags & SWP_NOACTIVATE) == 0 && w->parent == nullptr && shown;
    }
    if (sizeChanged || (pos.flags & SWP_FRAMECHANGED) != 0) {
        RecalculateClient(hWnd);
    }
    if (activate) {
        ActivateWindow(hWnd, WA_ACTIVE);
    }
    CallProcedure(hWnd, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&pos));
    return TRUE;
}

BOOL WINAPI MoveWindow(HWND hWnd, int X, int Y, int nWidth, int nHeight, BOOL bRepaint)
{
    return SetWindowPos(hWnd, nullptr, X, Y, nWidth, nHeight,
                        SWP_NOZORDER | SWP_NOACTIVATE | (bRepaint ? 0 : SWP_NOREDRAW));
}

BOOL WINAPI ShowWindow(HWND hWnd, int nCmdShow)
{
    bool wasVisible = false;
    bool child = false;
    {
        std::lock_guard<std::mutex> lock(State().lock);
        const Window* w = FindWindowObject(hWnd);
        if (w == nullptr) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        wasVisible = (w->style & WS_VISIBLE) != 0;
        child = (w->style & WS_CHILD) != 0;
    }
    const bool show = nCmdShow != SW_HIDE;
    // Minimised and maximised states are not kept: those commands show the
    // window as it is.
    const bool activates = !child && (nCmdShow == SW_SHOWNORMAL || nCmdShow == SW_SHOW ||
                                      nCmdShow == SW_SHOWMAXIMIZED || nCmdShow == SW_RESTORE ||
                                      nCmdShow == SW_SHOWDEFAULT);
    if (show != wasVisible) {
        CallProcedure(hWnd, WM_SHOWWINDOW, show ? TRUE : FALSE, 0);
        SetWindowPos(hWnd, nullptr, 0, 0, 0, 0,
                     SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE |
                         (show ? SWP_SHOWWINDOW : SWP_HIDEWINDOW));
    }
    if (show && activates) {
        ActivateWindow(hWnd, WA_ACTIVE);
    }
    if (!show && !child) {
        DeactivateWindow(hWnd);
    }
    return wasVisible ? TRUE : FALSE;
}

BOOL WINAPI GetClientRect(HWND hWnd, LPRECT lpRect)
{
    std::lock_guard<std::mutex> lock(State().lock);
    const Window* w = FindWindowObject(hWnd);
    if (w == nullptr || lpRect == nullptr) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    *lpRect = RECT{0, 0, w->client.right - w->client.left, w->client.bottom - w->client.top};
    return TRUE;
}

BOOL WINAPI GetWindowRect(HWND hWnd, LPRECT lpRect)
{
    std::lock_guard<std::mutex> lock(State().lock);
    const Window* w = FindWindowObject(hWnd);
    if (w == nullptr || lpRect == nullptr) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    *lpRect = ScreenRect(*w);
    return TRUE;
}

namespace {

// The screen position of a window's client origin; (0, 0) for the screen.
bool OriginOf(HWND window, POINT* origin)
{
    if (window == nullptr) {
        *origin = POINT{0, 0};
        return true;
    }
    const Window* w = FindWindowObject(window);
    if (w == nullptr) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    *origin = ClientOriginOnScreen(*w);
    return true;
}

} // namespace

int WINAPI MapWindowPoints(HWND hWndFrom, HWND hWndTo, LPPOINT lpPoints, UINT cPoints)
{
    std::lock_guard<std::mutex> lock(State().lock);
    POINT from{};
    POINT to{};
    if (!OriginOf(hWndFrom, &from) || !OriginOf(hWndTo, &to)) {
        return 0;
    }
    const int dx = from.x - to.x;
    const int dy = from.y - to.y;
    for (UINT i = 0; i < cPoints; ++i) {
        lpPoints[i].x += dx;
        lpPoints[i].y += dy;
    }
    SetLastError(0);
    return static_cast<int>(MAKELONG(static_cast<WORD>(dx), static_cast<WORD>(dy)));
}

BOOL WINAPI ScreenToClient(HWND hWnd, LPPOINT lpPoint)
{
    if (hWnd == nullptr || lpPoint == nullptr || !IsWindow(hWnd)) {
        return FALSE;
    }
    MapWindowPoints(nullptr, hWnd, lpPoint, 1);
    return TRUE;
}

BOOL WINAPI ClientToScreen(HWND hWnd, LPPOINT lpPoint)
{
    if (hWnd == nullptr || lpPoint == nullptr || !IsWindow(hWnd)) {
        return FALSE;
    }
    MapWindowPoints(hWnd, nullptr, lpPoint, 1);
    return TRUE;
}

HWND WINAPI WindowFromPoint(POINT Point)
{
    std::lock_guard<std::mutex> lock(State().lock);
    return WindowAtPoint(Point);
}
