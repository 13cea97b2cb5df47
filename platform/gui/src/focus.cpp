// Activation, keyboard focus and mouse capture. The foreground window is one
// for the machine; every thread has its own active and focus window. An
// activation change that concerns a window of another thread is left in
// that thread's queue and runs when it next reads messages, as on Windows.
#include "user_internal.h"

using namespace gui;

namespace {

void RunOnThreadOf(HWND window, std::function<void()> work)
{
    DWORD threadId = 0;
    {
        std::lock_guard<std::mutex> lock(State().lock);
        const Window* w = FindWindowObject(window);
        if (w == nullptr) {
            return;
        }
        threadId = w->threadId;
        if (threadId != GetCurrentThreadId()) {
            if (ThreadQueue* queue = QueueOf(threadId)) {
                queue->events.push_back(std::move(work));
                queue->wake.notify_all();
            }
            return;
        }
    }
    work();
}

void DeactivateHere(HWND window, HWND next)
{
    HWND focus = nullptr;
    {
        std::lock_guard<std::mutex> lock(State().lock);
        ThreadQueue& queue = CurrentQueue();
        if (queue.active != window) {
            return;
        }
        queue.active = nullptr;
        focus = queue.focus;
    }
    CallProcedure(window, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, 0), reinterpret_cast<LPARAM>(next));
    if (focus != nullptr) {
        {
            std::lock_guard<std::mutex> lock(State().lock);
            CurrentQueue().focus = nullptr;
        }
        CallProcedure(focus, WM_KILLFOCUS, 0, 0);
    }
}

void ActivateHere(HWND window, WORD how, HWND previous)
{
    {
        std::lock_guard<std::mutex> lock(State().lock);
        ThreadQueue& queue = CurrentQueue();
        if (queue.active == window || FindWindowObject(window) == nullptr) {
            return;
        }
        queue.active = window;
    }
    CallProcedure(window, WM_ACTIVATE, MAKEWPARAM(how, 0), reinterpret_cast<LPARAM>(previous));
}

bool BelongsToCaller(HWND window)
{
    const Window* w = FindWindowObject(window);
    return w != nullptr && w->threadId == GetCurrentThreadId();
}

} // namespace

namespace gui {

void ActivateWindow(HWND topLevel, WORD how)
{
    HWND previous = nullptr;
    {
        UserState& state = State();
        std::lock_guard<std::mutex> lock(state.lock);
        const Window* w = FindWindowObject(topLevel);
        if (w == nullptr || w->destroying || (w->style & WS_CHILD) != 0) {
            return;
        }
        const ThreadQueue* queue = QueueOf(w->threadId);
        if (state.foreground == topLevel && queue != nullptr && queue->active == topLevel) {
            return;
        }
        previous = state.foreground;
        state.foreground = topLevel;
    }
    if (previous != nullptr && previous != topLevel) {
        RunOnThreadOf(previous, [previous, topLevel] { DeactivateHere(previous, topLevel); });
    }
    RunOnThreadOf(topLevel, [topLevel, how, previous] { ActivateHere(topLevel, how, previous); });
}

void DeactivateWindow(HWND topLevel)
{
    {
        UserState& state = State();
        std::lock_guard<std::mutex> lock(state.lock);
        if (state.foreground == topLevel) {
            state.foreground = nullptr;
        }
    }
    RunOnThreadOf(topLevel, [topLevel] { DeactivateHere(topLevel, nullptr); });
}

void TakeFocusAndCaptureFrom(HWND root)
{
    HWND parent = nullptr;
    bool focusInside = false;
    HWND lostCapture = nullptr;
    bool active = false;
    {
        UserState& state = State();
        std::lock_guard<std::mutex> lock(state.lock);
        const Window* w = FindWindowObject(root);
        if (w == nullptr) {
            return;
        }
        const ThreadQueue& queue = CurrentQueue();
        focusInside = queue.focus != nullptr && IsInSubtree(queue.focus, root);
        const Window* p = FindWindowObject(w->parent);
        parent = p != nullptr && !p->destroying ? p->handle : nullptr;
        if (state.capture != nullptr && IsInSubtree(state.capture, root)) {
            lostCapture = state.capture;
            state.capture = nullptr;
        }
        active = w->parent == nullptr && (state.foreground == root || queue.active == root);
    }
    if (lostCapture != nullptr) {
        CallProcedure(lostCapture, WM_CAPTURECHANGED, 0, 0);
    }
    if (focusInside) {
        SetFocus(parent);
    }
    if (active) {
        DeactivateWindow(root);
    }
}

} // namespace gui

HWND WINAPI SetFocus(HWND hWnd)
{
    HWND topLevel = nullptr;
    bool activate = false;
    {
        UserState& state = State();
        std::lock_guard<std::mutex> lock(state.lock);
        ThreadQueue& queue = CurrentQueue();
        if (hWnd != nullptr) {
            const Window* w = FindWindowObject(hWnd);
            if (w == nullptr || w->threadId != GetCurrentThreadId()) {
                SetLastError(w == nullptr ? ERROR_INVALID_WINDOW_HANDLE : 5);
                return nullptr;
            }
            if (queue.focus == hWnd) {
                return hWnd;
            }
            topLevel = TopLevelOf(hWnd);
            if (queue.active != topLevel) {
                // The focus activates its top-level window, but a thread in
                // the background does not take the foreground.
                activate = state.foreground == nullptr || BelongsToCaller(state.foreground);
                if (!activate) {
                    queue.active = topLevel;
                }
            }
        }
    }
    if (activate) {
        ActivateWindow(topLevel, WA_ACTIVE);
    }
    HWND previous = nullptr;
    {
        std::lock_guard<std::mutex> lock(State().lock);
        previous = CurrentQueue().focus;
        if (previous == hWnd || (hWnd != nullptr && FindWindowObject(hWnd) == nullptr)) {
            return previous;
        }
    }
    if (previous != nullptr) {
        CallProcedure(previous, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hWnd), 0);
    }
    {
        std::lock_guard<std::mutex> lock(State().lock);
        CurrentQueue().focus = hWnd;
    }
    if (hWnd != nullptr) {
        CallProcedure(hWnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(previous), 0);
    }
    return previous;
}

HWND WINAPI GetFocus(VOID)
{
    std::lock_guard<std::mutex> lock(State().lock);
    return CurrentQueue().focus;
}

HWND WINAPI GetActiveWindow(VOID)
{
    std::lock_guard<std::mutex> lock(State().lock);
    return CurrentQueue().active;
}

HWND WINAPI SetActiveWindow(HWND hWnd)
{
    HWND previous = nullptr;
    {
        std::lock_guard<std::mutex> lock(State().lock);
        previous = CurrentQueue().active;
        const Window* w = FindWindowObject(hWnd);
        if (w == nullptr || w->threadId != GetCurrentThreadId() || (w->style & WS_CHILD) != 0) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
    }
    ActivateWindow(hWnd, WA_ACTIVE);
    return previous;
}

HWND WINAPI GetForegroundWindow(VOID)
{
    std::lock_guard<std::mutex> lock(State().lock);
    return State().foreground;
}

// Any thread may bring a window forward here; Windows' foreground lock
// rules (which process may take the foreground) are not modelled.
BOOL WINAPI SetForegroundWindow(HWND hWnd)
{
    {
        std::lock_guard<std::mutex> lock(State().lock);
        if (FindWindowObject(hWnd) == nullptr) {
            return FALSE;
        }
        hWnd = TopLevelOf(hWnd);
    }
    ActivateWindow(hWnd, WA_ACTIVE);
    return TRUE;
}

HWND WINAPI SetCapture(HWND hWnd)
{
    HWND previous = nullptr;
    bool notify = false;
    {
        UserState& state = State();
        std::lock_guard<std::mutex> lock(state.lock);
        if (!BelongsToCaller(hWnd)) {
            return nullptr;
        }
        previous = state.capture;
        state.capture = hWnd;
        notify = previous != nullptr && previous != hWnd && BelongsToCaller(previous);
    }
    if (notify) {
        CallProcedure(previous, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(hWnd));
    }
    return previous;
}

BOOL WINAPI ReleaseCapture(VOID)
{
    HWND previous = nullptr;
    {
        UserState& state = State();
        std::lock_guard<std::mutex> lock(state.lock);
        if (!BelongsToCaller(state.capture)) {
            return TRUE;
        }
        previous = state.capture;
        state.capture = nullptr;
    }
    CallProcedure(previous, WM_CAPTURECHANGED, 0, 0);
    return TRUE;
}

HWND WINAPI GetCapture(VOID)
{
    std::lock_guard<std::mutex> lock(State().lock);
    return BelongsToCaller(State().capture) ? State().capture : nullptr;
}
