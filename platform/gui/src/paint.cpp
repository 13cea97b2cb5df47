// The paint protocol: update regions (kept as bounding rectangles), WM_PAINT
// made when a thread's queue holds nothing else, BeginPaint and EndPaint,
// WM_ERASEBKGND, and the DCs for windows, which come from the GDI side's
// window-surface table.
#include "surface_ops.h"
#include "user_internal.h"

using namespace gui;

namespace {

RECT ClientArea(const Window& w)
{
    return RECT{0, 0, w.client.right - w.client.left, w.client.bottom - w.client.top};
}

void AddToUpdate(Window& w, const RECT* rect, bool erase)
{
    const RECT area = rect == nullptr ? ClientArea(w) : IntersectionOf(*rect, ClientArea(w));
    if (IsRectEmptyValue(area)) {
        return;
    }
    w.update = UnionOf(w.update, area);
    w.eraseNeeded = w.eraseNeeded || erase;
    WakeThread(w.threadId);
}

void Validate(Window& w, const RECT* rect)
{
    // A bounding rectangle cannot lose a part: only a rectangle that covers
    // it all validates it.
    if (rect == nullptr || (rect->left <= w.update.left && rect->top <= w.update.top &&
                            rect->right >= w.update.right && rect->bottom >= w.update.bottom)) {
        w.update = RECT{};
        w.eraseNeeded = false;
        w.internalPaint = false;
    }
}

bool NeedsPaint(const Window& w)
{
    return IsShownChain(w) && (!IsRectEmptyValue(w.update) || w.internalPaint);
}

// Parents come before their children, top-level windows in z-order.
bool FindPaint(const Window& w, DWORD threadId, HWND filter, HWND* found)
{
    if (w.threadId == threadId && (filter == nullptr || filter == w.handle) && NeedsPaint(w)) {
        *found = w.handle;
        return true;
    }
    for (HWND child : w.children) {
        const Window* c = FindWindowObject(child);
        if (c != nullptr && FindPaint(*c, threadId, filter, found)) {
            return true;
        }
    }
    return false;
}

HDC ClientDC(HWND window, const RECT* clip)
{
    const WindowSurfaceOps* ops = SurfaceOps();
    return ops == nullptr ? nullptr : ops->getClientDC(window, clip);
}

// Sends WM_ERASEBKGND when the update region asks for it; gives whether the
// window still has to erase (the fErase of PAINTSTRUCT).
bool EraseIfNeeded(HWND window, HDC dc)
{
    bool erase = false;
    {
        std::lock_guard<std::mutex> lock(State().lock);
        Window* w = FindWindowObject(window);
        if (w == nullptr || !w->eraseNeeded) {
            return false;
        }
        w->eraseNeeded = false;
        erase = true;
    }
    return erase && CallProcedure(window, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0) == 0;
}

template <typename Action> bool WithWindow(HWND hWnd, Action action)
{
    std::lock_guard<std::mutex> lock(State().lock);
    Window* w = FindWindowObject(hWnd);
    if (w == nullptr) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    action(*w);
    return true;
}

} // namespace

namespace gui {

void InvalidateWholeTree(Window& window)
{
    AddToUpdate(window, nullptr, true);
    for (HWND child : window.children) {
        if (Window* c = FindWindowObject(child)) {
            InvalidateWholeTree(*c);
        }
    }
}

void InvalidateParentArea(const Window& window, const RECT& rectInParent)
{
    Window* parent = FindWindowObject(window.parent);
    if (parent == nullptr) {
        return;
    }
    RECT inClient = rectInParent;
    AddToUpdate(*parent, &inClient, true);
}

bool NextPaintMessage(const ThreadQueue& queue, HWND filter, MSG* msg)
{
    for (HWND top : State().topLevels) {
        const Window* w = FindWindowObject(top);
        HWND found = nullptr;
        if (w != nullptr && FindPaint(*w, queue.threadId, filter, &found)) {
            *msg = MSG{found, WM_PAINT, 0, 0, MessageTime(), State().cursorPos, 0};
            return true;
        }
    }
    return false;
}

} // namespace gui

BOOL WINAPI InvalidateRect(HWND hWnd, const RECT* lpRect, BOOL bErase)
{
    if (hWnd == nullptr) {
        std::lock_guard<std::mutex> lock(State().lock);
        for (auto& entry : State().windows) {
            AddToUpdate(*entry.second, nullptr, true);
        }
        return TRUE;
    }
    return WithWindow(hWnd, [&](Window& w) { AddToUpdate(w, lpRect, bErase != FALSE); });
}

BOOL WINAPI ValidateRect(HWND hWnd, const RECT* lpRect)
{
    return WithWindow(hWnd, [&](Window& w) { Validate(w, lpRect); });
}

BOOL WINAPI GetUpdateRect(HWND hWnd, LPRECT lpRect, BOOL bErase)
{
    RECT update{};
    if (!WithWindow(hWnd, [&](Window& w) { update = w.update; })) {
        return FALSE;
    }
    if (lpRect != nullptr) {
        *lpRect = update;
    }
    if (bErase && !IsRectEmptyValue(update)) {
        HDC dc = ClientDC(hWnd, &update);
        EraseIfNeeded(hWnd, dc);
        if (dc != nullptr) {
            SurfaceOps()->releaseDC(hWnd, dc);
        }
    }
    return IsRectEmptyValue(update) ? FALSE : TRUE;
}

BOOL WINAPI UpdateWindow(HWND hWnd)
{
    bool paint = false;
    if (!WithWindow(hWnd, [&](Window& w) { paint = NeedsPaint(w); })) {
        return FALSE;
    }
    if (paint) {
        CallProcedure(hWnd, WM_PAINT, 0, 0);
    }
    return TRUE;
}

BOOL WINAPI RedrawWindow(HWND hWnd, const RECT* lprcUpdate, HRGN hrgnUpdate, UINT flags)
{
    // A region is not read: it stands for the whole client area.
    const RECT* rect = hrgnUpdate != nullptr ? nullptr : lprcUpdate;
    std::vector<HWND> windows;
    {
        std::lock_guard<std::mutex> lock(State().lock);
        Window* w = FindWindowObject(hWnd);
        if (w == nullptr) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        windows.push_back(hWnd);
        if ((flags & RDW_ALLCHILDREN) != 0) {
            for (size_t i = 0; i < windows.size(); ++i) {
                for (HWND child : FindWindowObject(windows[i])->children) {
                    windows.push_back(child);
                }
            }
        }
        for (size_t i = 0; i < windows.size(); ++i) {
            Window& target = *FindWindowObject(windows[i]);
            const RECT* area = i == 0 ? rect : nullptr;
            if ((flags & RDW_INVALIDATE) != 0) {
                AddToUpdate(target, area, (flags & RDW_ERASE) != 0);
            }
            if ((flags & RDW_INTERNALPAINT) != 0) {
                target.internalPaint = true;
                WakeThread(target.threadId);
            }
            if ((flags & RDW_VALIDATE) != 0) {
                Validate(target, area);
            }
            if ((flags & RDW_NOERASE) != 0) {
                target.eraseNeeded = false;
            }
        }
    }
    for (HWND window : windows) {
        if ((flags & RDW_UPDATENOW) != 0) {
            UpdateWindow(window);
        } else if ((flags & RDW_ERASENOW) != 0) {
            GetUpdateRect(window, nullptr, TRUE);
        }
    }
    return TRUE;
}

HDC WINAPI BeginPaint(HWND hWnd, LPPAINTSTRUCT lpPaint)
{
    if (lpPaint == nullptr) {
        return nullptr;
    }
    *lpPaint = PAINTSTRUCT{};
    RECT update{};
    if (!WithWindow(hWnd, [&](Window& w) {
            update = w.update;
            w.update = RECT{};
            w.internalPaint = false;
        })) {
        return nullptr;
    }
    HDC dc = ClientDC(hWnd, &update);
    lpPaint->hdc = dc;
    lpPaint->rcPaint = update;
    lpPaint->fErase = EraseIfNeeded(hWnd, dc) ? TRUE : FALSE;
    return dc;
}

BOOL WINAPI EndPaint(HWND hWnd, const PAINTSTRUCT* lpPaint)
{
    if (lpPaint != nullptr && lpPaint->hdc != nullptr && SurfaceOps() != nullptr) {
        SurfaceOps()->releaseDC(hWnd, lpPaint->hdc);
    }
    return TRUE;
}

HDC WINAPI GetDC(HWND hWnd)
{
    if (hWnd != nullptr && !IsWindow(hWnd)) {
        return nullptr;
    }
    return ClientDC(hWnd, nullptr);
}

int WINAPI ReleaseDC(HWND hWnd, HDC hDC)
{
    if (hDC == nullptr || SurfaceOps() == nullptr) {
        return 0;
    }
    SurfaceOps()->releaseDC(hWnd, hDC);
    return 1;
}
