// DefWindowProcW's documented defaults for the messages the programs meet.
#include "surface_ops.h"
#include "text_util.h"
#include "user_internal.h"

#include <windowsx.h>

using namespace gui;

namespace {

LRESULT HitTest(HWND hWnd, POINT screen)
{
    std::lock_guard<std::mutex> lock(State().lock);
    const Window* w = FindWindowObject(hWnd);
    if (w == nullptr) {
        return HTNOWHERE;
    }
    const RECT window = ScreenRect(*w);
    if (!RectContains(window, screen)) {
        return HTNOWHERE;
    }
    const POINT origin = ClientOriginOnScreen(*w);
    const RECT client{origin.x, origin.y, origin.x + (w->client.right - w->client.left),
                      origin.y + (w->client.bottom - w->client.top)};
    if (RectContains(client, screen)) {
        return HTCLIENT;
    }
    const RECT insets = NonClientInsets(w->style, w->exStyle, false);
    const int captionTop =
        window.top + insets.top -
        ((w->style & WS_CAPTION) == WS_CAPTION ? GetSystemMetrics(SM_CYCAPTION) : 0);
    const int captionBottom = window.top + insets.top;
    if ((w->style & WS_CAPTION) == WS_CAPTION && screen.y >= captionTop &&
        screen.y < captionBottom) {
        const int closeLeft = window.right - insets.right - GetSystemMetrics(SM_CXSIZE);
        if ((w->style & WS_SYSMENU) != 0 && screen.x >= closeLeft) {
            return HTCLOSE;
        }
        return HTCAPTION;
    }
    if (w->parent == nullptr && w->menu != nullptr && screen.y >= captionBottom &&
        screen.y < client.top) {
        return HTMENU;
    }
    return HTBORDER;
}

LRESULT SetText(HWND hWnd, LPCWSTR text)
{
    std::lock_guard<std::mutex> lock(State().lock);
    Window* w = FindWindowObject(hWnd);
    if (w == nullptr) {
        return FALSE;
    }
    w->text = text == nullptr ? L"" : text;
    return TRUE;
}

std::wstring TextOf(HWND hWnd)
{
    std::lock_guard<std::mutex> lock(State().lock);
    const Window* w = FindWindowObject(hWnd);
    return w == nullptr ? std::wstring() : w->text;
}

LRESULT EraseBackground(HWND hWnd, HDC dc)
{
    HBRUSH brush = nullptr;
    RECT client{};
    {
        std::lock_guard<std::mutex> lock(State().lock);
        const Window* w = FindWindowObject(hWnd);
        if (w == nullptr) {
            return 0;
        }
        brush = w->windowClass->background;
        client = RECT{0, 0, w->client.right - w->client.left, w->client.bottom - w->client.top};
    }
    const WindowSurfaceOps* ops = SurfaceOps();
    if (brush == nullptr || dc == nullptr || ops == nullptr || ops->fillBackground == nullptr) {
        return 0;
    }
    ops->fillBackground(dc, &client, brush);
    return 1;
}

LRESULT SetClassCursor(HWND hWnd, LPARAM lParam)
{
    HWND parent = nullptr;
    HCURSOR cursor = nullptr;
    {
        std::lock_guard<std::mutex> lock(State().lock);
        const Window* w = FindWindowObject(hWnd);
        if (w == nullptr) {
            return FALSE;
        }
        parent = w->parent;
        cursor = w->windowClass->cursor;
    }
    if (parent != nullptr &&
        SendMessageW(parent, WM_SETCURSOR, reinterpret_cast<WPARAM>(hWnd), lParam) != FALSE) {
        return TRUE;
    }
    if (static_cast<SHORT>(LOWORD(lParam)) == HTCLIENT) {
        if (cursor == nullptr) {
            return FALSE;
        }
        SetCursor(cursor);
        return TRUE;
    }
    SetCursor(LoadCursorW(nullptr, IDC_ARROW));
    return FALSE;
}

HWND ParentOf(HWND hWnd)
{
    std::lock_guard<std::mutex> lock(State().lock);
    const Window* w = FindWindowObject(hWnd);
    return w == nullptr ? nullptr : w->parent;
}

void SendMoveAndSize(HWND hWnd, const WINDOWPOS& pos)
{
    RECT client{};
    {
        std::lock_guard<std::mutex> lock(State().lock);
        const Window* w = FindWindowObject(hWnd);
        if (w == nullptr) {
            return;
        }
        client = w->client;
    }
    if ((pos.flags & SWP_NOMOVE) == 0) {
        CallProcedure(hWnd, WM_MOVE, 0, MAKELPARAM(client.left, client.top));
    }
    if ((pos.flags & SWP_NOSIZE) == 0) {
        CallProcedure(hWnd, WM_SIZE, SIZE_RESTORED,
                      MAKELPARAM(client.right - client.left, client.bottom - client.top));
    }
}

void CloseBox(HWND hWnd, UINT message, WPARAM hit)
{
    bool close = false;
    {
        std::lock_guard<std::mutex> lock(State().lock);
        Window* w = FindWindowObject(hWnd);
        if (w == nullptr) {
            return;
        }
        if (message == WM_NCLBUTTONDOWN) {
            w->closeBoxPressed = hit == HTCLOSE;
            return;
        }
        close = w->closeBoxPressed && hit == HTCLOSE;
        w->closeBoxPressed = false;
    }
    if (close) {
        SendMessageW(hWnd, WM_SYSCOMMAND, SC_CLOSE, 0);
    }
}

} // namespace

LRESULT WINAPI DefWindowProcW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    switch (Msg) {
    case WM_NCCREATE: {
        const auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        if (cs != nullptr && cs->lpszName != nullptr && !IS_INTRESOURCE(cs->lpszName)) {
            SetText(hWnd, cs->lpszName);
        }
        return TRUE;
    }
    case WM_NCCALCSIZE: {
        if (wParam == FALSE && lParam != 0) {
            std::lock_guard<std::mutex> lock(State().lock);
            const Window* w = FindWindowObject(hWnd);
            auto* rect = reinterpret_cast<RECT*>(lParam);
            if (w != nullptr) {
                const RECT insets = NonClientInsets(w->style, w->exStyle,
                                                    w->parent == nullptr && w->menu != nullptr);
                rect->left += insets.left;
                rect->top += insets.top;
                rect->right -= insets.right;
                rect->bottom -= insets.bottom;
                if (rect->right < rect->left) {
                    rect->right = rect->left;
                }
                if (rect->bottom < rect->top) {
                    rect->bottom = rect->top;
                }
            }
        }
        return 0;
    }
    case WM_NCHITTEST: return HitTest(hWnd, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
    case WM_SETTEXT: return SetText(hWnd, reinterpret_cast<LPCWSTR>(lParam));
    case WM_GETTEXT:
        return CopyTextOut(TextOf(hWnd), reinterpret_cast<LPWSTR>(lParam),
                           static_cast<int>(wParam));
    case WM_GETTEXTLENGTH: return static_cast<LRESULT>(TextOf(hWnd).size());
    case WM_CLOSE: DestroyWindow(hWnd); return 0;
    case WM_SYSCOMMAND:
        if ((wParam & 0xFFF0) == SC_CLOSE) {
            SendMessageW(hWnd, WM_CLOSE, 0, 0);
        }
        return 0;
    case WM_SYSKEYDOWN:
        // Alt+F4 closes the top-level window.
        if (wParam == VK_F4 && (lParam & (1L << 29)) != 0) {
            HWND top = nullptr;
            {
                std::lock_guard<std::mutex> lock(State().lock);
                top = TopLevelOf(hWnd);
            }
            SendMessageW(top, WM_SYSCOMMAND, SC_CLOSE, 0);
        }
        return 0;
    case WM_NCLBUTTONDOWN:
    case WM_NCLBUTTONUP: CloseBox(hWnd, Msg, wParam); return 0;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        BeginPaint(hWnd, &ps);
        EndPaint(hWnd, &ps);
        return 0;
    }
    case WM_ERASEBKGND: return EraseBackground(hWnd, reinterpret_cast<HDC>(wParam));
    case WM_SETCURSOR: return SetClassCursor(hWnd, lParam);
    case WM_MOUSEACTIVATE: {
        if (HWND parent = ParentOf(hWnd)) {
            const LRESULT answer = SendMessageW(parent, WM_MOUSEACTIVATE, wParam, lParam);
            if (answer != 0) {
                return answer;
            }
        }
        return MA_ACTIVATE;
    }
    case WM_ACTIVATE:
        if (LOWORD(wParam) != WA_INACTIVE) {
            SetFocus(hWnd);
        }
        return 0;
    case WM_MOUSEWHEEL:
        if (HWND parent = ParentOf(hWnd)) {
            return SendMessageW(parent, Msg, wParam, lParam);
        }
        return 0;
    case WM_WINDOWPOSCHANGED:
        SendMoveAndSize(hWnd, *reinterpret_cast<const WINDOWPOS*>(lParam));
        return 0;
    case WM_QUERYENDSESSION: return TRUE;
    default: return 0;
    }
}
