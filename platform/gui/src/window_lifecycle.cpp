// Creating and destroying windows, with the documented order of messages:
// WM_GETMINMAXINFO (top-level windows), WM_NCCREATE, WM_NCCALCSIZE,
// WM_CREATE, WM_SIZE, WM_MOVE, WM_PARENTNOTIFY to the parent, then the
// showing of a WS_VISIBLE window. DestroyWindow destroys owned windows first,
// then sends WM_DESTROY to the window and its children (parent first) and
// WM_NCDESTROY to the children and last to the window.
#include "surface_ops.h"
#include "user_internal.h"
#include "window_class.h"

#include <algorithm>

using namespace gui;

namespace {

// The position and size CreateWindowExW gives a window: CW_USEDEFAULT is
// honoured only for overlapped windows; pop-up and child windows get 0.
RECT InitialRect(DWORD style, int x, int y, int width, int height)
{
    const bool overlapped = (style & (WS_POPUP | WS_CHILD)) == 0;
    if (x == CW_USEDEFAULT) {
        x = overlapped ? 96 : 0;
        y = overlapped ? 96 : 0;
    }
    if (width == CW_USEDEFAULT) {
        width = overlapped ? 1280 : 0;
        height = overlapped ? 720 : 0;
    }
    return RECT{x, y, x + width, y + height};
}

void InsertTopLevel(HWND handle, bool topmost)
{
    auto& order = State().topLevels;
    auto at = order.begin();
    if (!topmost) {
        at = std::find_if(order.begin(), order.end(), [](HWND h) {
            const Window* w = FindWindowObject(h);
            return w != nullptr && (w->exStyle & WS_EX_TOPMOST) == 0;
        });
    }
    order.insert(at, handle);
}

void Unlink(Window& window)
{
    auto remove = [&](std::vector<HWND>& list) {
        list.erase(std::remove(list.begin(), list.end(), window.handle), list.end());
    };
    if (Window* parent = FindWindowObject(window.parent)) {
        remove(parent->children);
    } else {
        remove(State().topLevels);
    }
}

// Removes a window whose WM_NCDESTROY has run: its timers, the messages
// posted to it, its menu, and the window itself.
void Forget(HWND handle)
{
    void (*destroyed)(HWND) = nullptr;
    {
        UserState& state = State();
        std::lock_guard<std::mutex> lock(state.lock);
        Window* w = FindWindowObject(handle);
        if (w == nullptr) {
            return;
        }
        KillWindowTimers(handle);
        if (ThreadQueue* queue = QueueOf(w->threadId)) {
            auto& posted = queue->posted;
            posted.erase(std::remove_if(posted.begin(), posted.end(),
                                        [&](const MSG& m) { return m.hwnd == handle; }),
                         posted.end());
            if (queue->focus == handle) {
                queue->focus = nullptr;
            }
            if (queue->active == handle) {
                queue->active = nullptr;
            }
        }
        if (state.foreground == handle) {
            state.foreground = nullptr;
        }
        if (state.capture == handle) {
            state.capture = nullptr;
        }
        if ((w->style & WS_CHILD) == 0 && w->menu != nullptr) {
            DestroyMenuTree(w->menu);
        }
        Unlink(*w);
        w->windowClass->windowCount--;
        state.windows.erase(handle);
        destroyed = SurfaceOps() == nullptr ? nullptr : SurfaceOps()->windowDestroyed;
    }
    if (destroyed != nullptr) {
        destroyed(handle);
    }
}

std::vector<HWND> ChildrenOf(HWND handle)
{
    std::lock_guard<std::mutex> lock(State().lock);
    const Window* w = FindWindowObject(handle);
    return w == nullptr ? std::vector<HWND>{} : w->children;
}

void SendDestroy(HWND handle)
{
    CallProcedure(handle, WM_DESTROY, 0, 0);
    for (HWND child : ChildrenOf(handle)) {
        SendDestroy(child);
    }
}

void SendNcDestroy(HWND handle)
{
    for (HWND child : ChildrenOf(handle)) {
        SendNcDestroy(child);
    }
    CallProcedure(handle, WM_NCDESTROY, 0, 0);
    Forget(handle);
}

void MarkDestroying(Window& window)
{
    window.destroying = true;
    for (HWND child : window.children) {
        if (Window* c = FindWindowObject(child)) {
            MarkDestroying(*c);
        }
    }
}

void DestroyTree(HWND handle)
{
    std::vector<HWND> owned;
    HWND notifyParent = nullptr;
    LONG_PTR id = 0;
    bool visible = false;
    {
        std::lock_guard<std::mutex> lock(State().lock);
        Window* w = FindWindowObject(handle);
        if (w == nullptr) {
            return;
        }
        MarkDestroying(*w);
        const DWORD threadId = w->threadId;
        for (HWND top : State().topLevels) {
            const Window* t = FindWindowObject(top);
            if (t != nullptr && t->owner == handle && t->threadId == threadId && !t->destroying) {
                owned.push_back(top);
            }
        }
        if ((w->style & WS_CHILD) != 0 && (w->exStyle & WS_EX_NOPARENTNOTIFY) == 0) {
            notifyParent = w->parent;
            id = w->id;
        }
        visible = (w->style & WS_VISIBLE) != 0;
    }
    if (visible) {
        SetWindowPos(handle, nullptr, 0, 0, 0, 0,
                     SWP_HIDEWINDOW | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    for (HWND ownedWindow : owned) {
        DestroyTree(ownedWindow);
    }
    if (notifyParent != nullptr) {
        CallProcedure(notifyParent, WM_PARENTNOTIFY, MAKEWPARAM(WM_DESTROY, id),
                      reinterpret_cast<LPARAM>(handle));
    }
    TakeFocusAndCaptureFrom(handle);
    SendDestroy(handle);
    SendNcDestroy(handle);
}

} // namespace

namespace gui {

void ForgetWindowTree(HWND window)
{
    for (HWND child : ChildrenOf(window)) {
        ForgetWindowTree(child);
    }
    {
        std::lock_guard<std::mutex> lock(State().lock);
        if (Window* w = FindWindowObject(window)) {
            w->destroying = true;
        }
    }
    Forget(window);
}

void ForgetThreadTimersAndClasses(DWORD threadId, DWORD processId)
{
    UserState& state = State();
    std::lock_guard<std::mutex> lock(state.lock);
    auto& timers = state.timers;
    timers.erase(std::remove_if(timers.begin(), timers.end(),
                                [&](const Timer& t) { return t.threadId == threadId; }),
                 timers.end());
    auto& classes = state.classes;
    classes.erase(std::remove_if(classes.begin(), classes.end(),
                                 [&](const std::shared_ptr<WindowClass>& c) {
                                     return c->processId == processId;
                                 }),
                  classes.end());
}

} // namespace gui

namespace {

bool Exists(HWND handle)
{
    std::lock_guard<std::mutex> lock(State().lock);
    return FindWindowObject(handle) != nullptr;
}

// Sends WM_NCCALCSIZE with the window rectangle and keeps the answer as the
// client rectangle; both in the parent's client coordinates.
void CalculateClient(HWND handle)
{
    RECT rect{};
    {
        std::lock_guard<std::mutex> lock(State().lock);
        const Window* w = FindWindowObject(handle);
        if (w == nullptr) {
            return;
        }
        rect = w->rect;
    }
    CallProcedure(handle, WM_NCCALCSIZE, FALSE, reinterpret_cast<LPARAM>(&rect));
    std::lock_guard<std::mutex> lock(State().lock);
    if (Window* w = FindWindowObject(handle)) {
        w->client = rect;
    }
}

} // namespace

namespace gui {

void NotifyClientSize(HWND handle)
{
    int cx = 0;
    int cy = 0;
    void (*changed)(HWND, int, int) = nullptr;
    {
        std::lock_guard<std::mutex> lock(State().lock);
        const Window* w = FindWindowObject(handle);
        if (w == nullptr || SurfaceOps() == nullptr) {
            return;
        }
        cx = w->client.right - w->client.left;
        cy = w->client.bottom - w->client.top;
        changed = SurfaceOps()->clientSizeChanged;
    }
    if (changed != nullptr) {
        changed(handle, cx, cy);
    }
}

void RecalculateClient(HWND handle)
{
    CalculateClient(handle);
    NotifyClientSize(handle);
}

} // namespace gui

HWND WINAPI CreateWindowExW(DWORD dwExStyle, LPCWSTR lpClassName, LPCWSTR lpWindowName,
                            DWORD dwStyle, int X, int Y, int nWidth, int nHeight, HWND hWndParent,
                            HMENU hMenu, HINSTANCE hInstance, LPVOID lpParam)
{
    HWND handle = nullptr;
    bool topLevel = false;
    CREATESTRUCTW cs{};
    {
        UserState& state = State();
        std::lock_guard<std::mutex> lock(state.lock);
        auto windowClass = FindClassFor(lpClassName, hInstance);
        if (windowClass == nullptr) {
            SetLastError(1407); // ERROR_CANNOT_FIND_WND_CLASS
            return nullptr;
        }
        const bool child = (dwStyle & WS_CHILD) != 0;
        Window* parent = FindWindowObject(hWndParent);
        if (child && hWndParent == nullptr) {
            SetLastError(ERROR_TLW_WITH_WSCHILD);
            return nullptr;
        }
        if (hWndParent != nullptr && hWndParent != HWND_MESSAGE && parent == nullptr) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        if (!child && hMenu != nullptr && !IsMenuHandle(hMenu)) {
            SetLastError(ERROR_INVALID_MENU_HANDLE);
            return nullptr;
        }
        // The creating thread gets its queue now, as on Windows a thread
        // has one from its first USER call.
        CurrentQueue();
        auto w = std::make_unique<Window>();
        handle = NewHandle();
        w->handle = handle;
        w->windowClass = windowClass;
        w->threadId = GetCurrentThreadId();
        w->processId = CallerProcessId();
        w->style = dwStyle & ~WS_VISIBLE;
        w->exStyle = dwExStyle;
        // Overlapped windows always have a caption; top-level windows clip
        // their siblings.
        if (!child) {
            w->style |= WS_CLIPSIBLINGS;
            if ((dwStyle & WS_POPUP) == 0) {
                w->style |= WS_CAPTION;
            }
        }
        w->instance = hInstance;
        w->proc = windowClass->proc;
        w->extra.assign(static_cast<size_t>(windowClass->windowExtraBytes), 0);
        w->rect = InitialRect(dwStyle, X, Y, nWidth, nHeight);
        w->client = w->rect;
        if (child) {
            w->parent = hWndParent;
            w->id = reinterpret_cast<LONG_PTR>(hMenu);
            parent->children.push_back(handle);
        } else {
            w->owner = parent == nullptr ? nullptr : TopLevelOf(hWndParent);
            w->menu = hMenu;
            InsertTopLevel(handle, (dwExStyle & WS_EX_TOPMOST) != 0);
        }
        windowClass->windowCount++;
        topLevel = !child;
        const Window& created = *w;
        cs = CREATESTRUCTW{lpParam,
                           hInstance,
                           hMenu,
                           hWndParent,
                           created.rect.bottom - created.rect.top,
                           created.rect.right - created.rect.left,
                           created.rect.top,
                           created.rect.left,
                           static_cast<LONG>(dwStyle),
                           lpWindowName,
                           lpClassName,
                           dwExStyle};
        state.windows[handle] = std::move(w);
    }
    if (topLevel && hMenu == nullptr) {
        LPCWSTR menuName = nullptr;
        HINSTANCE classInstance = nullptr;
        {
            std::lock_guard<std::mutex> lock(State().lock);
            const WindowClass& c = *FindWindowObject(handle)->windowClass;
            menuName =
                c.menuName.empty() ? reinterpret_cast<LPCWSTR>(c.menuId) : c.menuName.c_str();
            classInstance = c.instance;
        }
        if (menuName != nullptr) {
            if (HMENU menu = LoadMenuFromResource(classInstance, menuName)) {
                std::lock_guard<std::mutex> lock(State().lock);
                if (Window* w = FindWindowObject(handle)) {
                    w->menu = menu;
                    AttachMenu(menu, handle);
                }
            }
        }
    } else if (topLevel) {
        std::lock_guard<std::mutex> lock(State().lock);
        AttachMenu(hMenu, handle);
    }
    if (topLevel) {
        const int cx = GetSystemMetrics(SM_CXSCREEN);
        const int cy = GetSystemMetrics(SM_CYSCREEN);
        MINMAXINFO info{{cx, cy}, {cx, cy}, {0, 0}, {0, 0}, {cx, cy}};
        CallProcedure(handle, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
    }
    if (!Exists(handle)) {
        return nullptr;
    }
    if (CallProcedure(handle, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs)) == FALSE) {
        if (Exists(handle)) {
            SendNcDestroy(handle);
        }
        return nullptr;
    }
    RecalculateClient(handle);
    if (!Exists(handle)) {
        return nullptr;
    }
    if (CallProcedure(handle, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
        DestroyTree(handle);
        return nullptr;
    }
    if (!Exists(handle)) {
        return nullptr;
    }
    RECT client{};
    POINT origin{};
    HWND notifyParent = nullptr;
    LONG_PTR id = 0;
    {
        std::lock_guard<std::mutex> lock(State().lock);
        const Window* w = FindWindowObject(handle);
        client = w->client;
        origin = POINT{client.left, client.top};
        if (!topLevel && (w->exStyle & WS_EX_NOPARENTNOTIFY) == 0) {
            notifyParent = w->parent;
            id = w->id;
        }
    }
    CallProcedure(handle, WM_SIZE, SIZE_RESTORED,
                  MAKELPARAM(client.right - client.left, client.bottom - client.top));
    CallProcedure(handle, WM_MOVE, 0, MAKELPARAM(origin.x, origin.y));
    if (notifyParent != nullptr) {
        CallProcedure(notifyParent, WM_PARENTNOTIFY, MAKEWPARAM(WM_CREATE, id),
                      reinterpret_cast<LPARAM>(handle));
    }
    if ((dwStyle & WS_VISIBLE) != 0 && Exists(handle)) {
        ShowWindow(handle, SW_SHOW);
    }
    return Exists(handle) ? handle : nullptr;
}

BOOL WINAPI DestroyWindow(HWND hWnd)
{
    {
        std::lock_guard<std::mutex> lock(State().lock);
        Window* w = FindWindowObject(hWnd);
        if (w == nullptr) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        if (w->threadId != GetCurrentThreadId()) {
            SetLastError(5); // ERROR_ACCESS_DENIED
            return FALSE;
        }
        if (w->destroying) {
            return TRUE;
        }
    }
    DestroyTree(hWnd);
    return TRUE;
}

BOOL WINAPI IsWindow(HWND hWnd)
{
    return Exists(hWnd) ? TRUE : FALSE;
}
