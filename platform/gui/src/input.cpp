// A person's input: queued by the sim controls for the thread that will read
// it, and turned into messages when that thread reads its queue, after
// WM_NCHITTEST, WM_MOUSEACTIVATE and WM_SETCURSOR, as on Windows. Mouse
// moves not yet read are coalesced into the latest one.
#include "user_internal.h"

#include <sim/user_input.h>

#include <cstdlib>

using namespace gui;

namespace {

void Queue(DWORD threadId, InputEvent event)
{
    ThreadQueue* queue = QueueOf(threadId);
    if (queue == nullptr) {
        return;
    }
    event.sequence = ++State().nextInputSequence;
    event.time = MessageTime();
    event.cooked = false;
    auto& input = queue->input;
    if (event.message == WM_MOUSEMOVE && !input.empty() && input.back().message == WM_MOUSEMOVE &&
        !input.back().cooked) {
        input.back() = event;
    } else {
        input.push_back(event);
    }
    queue->wake.notify_all();
}

void QueueMouse(UINT message, WPARAM wParam)
{
    UserState& state = State();
    const HWND target = state.capture != nullptr ? state.capture : WindowAtPoint(state.cursorPos);
    const Window* w = FindWindowObject(target);
    if (w == nullptr) {
        return;
    }
    Queue(w->threadId,
          InputEvent{0, message, target, state.cursorPos, wParam,
                     MAKELPARAM(state.cursorPos.x, state.cursorPos.y), 0, false, false, MSG{}});
}

// Keys and the wheel go to the foreground thread; the window is chosen when
// that thread reads them.
void QueueToForeground(UINT message, WPARAM wParam, LPARAM lParam)
{
    UserState& state = State();
    const Window* w = FindWindowObject(state.foreground);
    if (w == nullptr) {
        return;
    }
    Queue(w->threadId,
          InputEvent{0, message, nullptr, state.cursorPos, wParam, lParam, 0, false, false, MSG{}});
}

UINT ButtonKey(sim::MouseButton button)
{
    switch (button) {
    case sim::MouseButton::Left: return VK_LBUTTON;
    case sim::MouseButton::Right: return VK_RBUTTON;
    default: return VK_MBUTTON;
    }
}

UINT ButtonDownMessage(sim::MouseButton button)
{
    switch (button) {
    case sim::MouseButton::Left: return WM_LBUTTONDOWN;
    case sim::MouseButton::Right: return WM_RBUTTONDOWN;
    default: return WM_MBUTTONDOWN;
    }
}

bool IsButtonDown(UINT message)
{
    return message == WM_LBUTTONDOWN || message == WM_RBUTTONDOWN || message == WM_MBUTTONDOWN;
}

InputEvent* FindEvent(DWORD threadId, uint64_t sequence, size_t* index)
{
    ThreadQueue* queue = QueueOf(threadId);
    if (queue == nullptr) {
        return nullptr;
    }
    for (size_t i = 0; i < queue->input.size(); ++i) {
        if (queue->input[i].sequence == sequence) {
            *index = i;
            return &queue->input[i];
        }
    }
    return nullptr;
}

void Drop(DWORD threadId, uint64_t sequence)
{
    size_t index = 0;
    if (FindEvent(threadId, sequence, &index) != nullptr) {
        auto& input = QueueOf(threadId)->input;
        input.erase(input.begin() + static_cast<long>(index));
    }
}

// A press turns into a double click when it repeats the last press of the
// same button on the same window within the double-click time and inside
// the SM_CXDOUBLECLK x SM_CYDOUBLECLK rectangle centred on it.
UINT WithDoubleClick(ThreadQueue& queue, const Window& target, UINT message, const InputEvent& e)
{
    const bool repeat =
        queue.lastClickWindow == target.handle && queue.lastClickMessage == message &&
        !queue.lastClickWasDouble && e.time - queue.lastClickTime <= GetDoubleClickTime() &&
        std::abs(e.screen.x - queue.lastClickPoint.x) <= GetSystemMetrics(SM_CXDOUBLECLK) / 2 &&
        std::abs(e.screen.y - queue.lastClickPoint.y) <= GetSystemMetrics(SM_CYDOUBLECLK) / 2;
    if (repeat && (target.windowClass->style & CS_DBLCLKS) != 0) {
        queue.lastClickWasDouble = true;
        return message + (WM_LBUTTONDBLCLK - WM_LBUTTONDOWN);
    }
    queue.lastClickWindow = target.handle;
    queue.lastClickMessage = message;
    queue.lastClickTime = e.time;
    queue.lastClickPoint = e.screen;
    queue.lastClickWasDouble = false;
    return message;
}

void CookMouse(ThreadQueue& queue, InputEvent event, std::unique_lock<std::mutex>& lock)
{
    const DWORD threadId = queue.threadId;
    // The window is chosen as the thread reads the input, so that a capture
    // taken while handling a press already holds the moves queued after it.
    UserState& state = State();
    const bool captured = state.capture != nullptr;
    const HWND target = captured ? state.capture : WindowAtPoint(event.screen);
    const Window* chosen = FindWindowObject(target);
    if (chosen == nullptr || chosen->threadId != threadId) {
        Drop(threadId, event.sequence);
        if (chosen != nullptr) {
            Queue(chosen->threadId, event);
        }
        return;
    }
    event.target = target;
    event.captured = captured;
    LRESULT hit = HTCLIENT;
    bool eaten = false;
    if (!event.captured) {
        const HWND topLevel = TopLevelOf(target);
        const bool activates = IsButtonDown(event.message) && topLevel != State().foreground;
        lock.unlock();
        hit = CallProcedure(target, WM_NCHITTEST, 0, event.lParam);
        if (activates) {
            const LRESULT answer =
                CallProcedure(target, WM_MOUSEACTIVATE, reinterpret_cast<WPARAM>(topLevel),
                              MAKELPARAM(static_cast<WORD>(hit), event.message));
            if (answer != MA_NOACTIVATE && answer != MA_NOACTIVATEANDEAT) {
                ActivateWindow(topLevel, WA_CLICKACTIVE);
            }
            eaten = answer == MA_ACTIVATEANDEAT || answer == MA_NOACTIVATEANDEAT;
        }
        CallProcedure(target, WM_SETCURSOR, reinterpret_cast<WPARAM>(target),
                      MAKELPARAM(static_cast<WORD>(hit), event.message));
        lock.lock();
    }
    size_t index = 0;
    InputEvent* stored = FindEvent(threadId, event.sequence, &index);
    Window* w = FindWindowObject(target);
    if (stored == nullptr) {
        return;
    }
    if (w == nullptr || eaten) {
        Drop(threadId, event.sequence);
        return;
    }
    ThreadQueue* still = QueueOf(threadId);
    MSG& msg = stored->msg;
    msg = MSG{target, event.message, event.wParam, event.lParam, event.time, event.screen, 0};
    if (hit == HTCLIENT) {
        const POINT origin = ClientOriginOnScreen(*w);
        msg.lParam = MAKELPARAM(event.screen.x - origin.x, event.screen.y - origin.y);
        if (IsButtonDown(event.message)) {
            msg.message = WithDoubleClick(*still, *w, event.message, event);
        }
    } else {
        msg.message = event.message - WM_MOUSEMOVE + WM_NCMOUSEMOVE;
        msg.wParam = static_cast<WPARAM>(hit);
    }
    stored->cooked = true;
}

void CookKeyOrWheel(ThreadQueue& queue, const InputEvent& event)
{
    size_t index = 0;
    InputEvent* stored = FindEvent(queue.threadId, event.sequence, &index);
    const HWND target = queue.focus != nullptr ? queue.focus : queue.active;
    if (target == nullptr) {
        Drop(queue.threadId, event.sequence);
        return;
    }
    UINT message = event.message;
    // Without a focus window, keys reach the active window as system keys.
    if (queue.focus == nullptr && (message == WM_KEYDOWN || message == WM_KEYUP)) {
        message = message == WM_KEYDOWN ? WM_SYSKEYDOWN : WM_SYSKEYUP;
    }
    stored->msg = MSG{target, message, event.wParam, event.lParam, event.time, event.screen, 0};
    stored->cooked = true;
}

} // namespace

namespace gui {

void NoteInputRead(ThreadQueue& queue, const InputEvent& event)
{
    switch (event.message) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN: queue.keyDown[event.wParam & 0xFF] = 1; break;
    case WM_KEYUP:
    case WM_SYSKEYUP: queue.keyDown[event.wParam & 0xFF] = 0; break;
    case WM_LBUTTONDOWN: queue.keyDown[VK_LBUTTON] = 1; break;
    case WM_LBUTTONUP: queue.keyDown[VK_LBUTTON] = 0; break;
    case WM_RBUTTONDOWN: queue.keyDown[VK_RBUTTON] = 1; break;
    case WM_RBUTTONUP: queue.keyDown[VK_RBUTTON] = 0; break;
    case WM_MBUTTONDOWN: queue.keyDown[VK_MBUTTON] = 1; break;
    case WM_MBUTTONUP: queue.keyDown[VK_MBUTTON] = 0; break;
    default: break;
    }
}

void CookInputEvent(DWORD threadId, std::unique_lock<std::mutex>& lock)
{
    ThreadQueue* queue = QueueOf(threadId);
    if (queue == nullptr) {
        return;
    }
    for (const InputEvent& event : queue->input) {
        if (event.cooked) {
            continue;
        }
        const bool mouse = event.message >= WM_MOUSEFIRST && event.message <= WM_MOUSELAST &&
                           event.message != WM_MOUSEWHEEL;
        if (mouse) {
            CookMouse(*queue, event, lock);
        } else {
            CookKeyOrWheel(*queue, event);
        }
        return;
    }
}

} // namespace gui

namespace sim {

void MoveMouse(POINT screen)
{
    std::lock_guard<std::mutex> lock(State().lock);
    State().cursorPos = screen;
    QueueMouse(WM_MOUSEMOVE, MouseKeyFlags());
}

void MoveMouseToClient(HWND window, int x, int y)
{
    POINT point{x, y};
    ClientToScreen(window, &point);
    MoveMouse(point);
}

void PressMouseButton(MouseButton button)
{
    std::lock_guard<std::mutex> lock(State().lock);
    State().keyDown[ButtonKey(button)] = 1;
    QueueMouse(ButtonDownMessage(button), MouseKeyFlags());
}

void ReleaseMouseButton(MouseButton button)
{
    std::lock_guard<std::mutex> lock(State().lock);
    State().keyDown[ButtonKey(button)] = 0;
    QueueMouse(ButtonDownMessage(button) + 1, MouseKeyFlags());
}

void ClickMouseButton(MouseButton button)
{
    PressMouseButton(button);
    ReleaseMouseButton(button);
}

void TurnMouseWheel(int notches)
{
    std::lock_guard<std::mutex> lock(State().lock);
    const POINT at = State().cursorPos;
    QueueToForeground(WM_MOUSEWHEEL,
                      MAKEWPARAM(MouseKeyFlags(), static_cast<WORD>(notches * WHEEL_DELTA)),
                      MAKELPARAM(at.x, at.y));
}

namespace {

// Key messages carry a repeat count of 1, the previous key state (bit 30),
// the transition (bit 31) and, for system keys, the Alt context (bit 29).
void QueueKey(UINT virtualKey, bool down)
{
    BYTE* keys = State().keyDown;
    const bool wasDown = keys[virtualKey & 0xFF] != 0;
    keys[virtualKey & 0xFF] = down ? 1 : 0;
    const bool alt = keys[VK_MENU] != 0 || (virtualKey == VK_MENU && !down);
    const bool system = alt || virtualKey == VK_F10;
    UINT message = down ? WM_KEYDOWN : WM_KEYUP;
    if (system) {
        message = down ? WM_SYSKEYDOWN : WM_SYSKEYUP;
    }
    LPARAM lParam = 1;
    lParam |= (alt && virtualKey != VK_MENU) ? (1L << 29) : 0;
    lParam |= (wasDown || !down) ? (1L << 30) : 0;
    lParam |= down ? 0 : (1L << 31);
    QueueToForeground(message, virtualKey, static_cast<LPARAM>(static_cast<DWORD>(lParam)));
}

} // namespace

void PressKey(UINT virtualKey)
{
    std::lock_guard<std::mutex> lock(State().lock);
    QueueKey(virtualKey, true);
}

void ReleaseKey(UINT virtualKey)
{
    std::lock_guard<std::mutex> lock(State().lock);
    QueueKey(virtualKey, false);
}

void TypeKey(UINT virtualKey)
{
    PressKey(virtualKey);
    ReleaseKey(virtualKey);
}

HCURSOR CurrentCursor()
{
    std::lock_guard<std::mutex> lock(State().lock);
    return State().cursor;
}

} // namespace sim

// GetKeyState answers as of the last input message the thread read;
// GetAsyncKeyState as the keys are now.
SHORT WINAPI GetKeyState(int nVirtKey)
{
    std::lock_guard<std::mutex> lock(State().lock);
    return CurrentQueue().keyDown[nVirtKey & 0xFF] != 0 ? static_cast<SHORT>(0x8000) : 0;
}

SHORT WINAPI GetAsyncKeyState(int vKey)
{
    std::lock_guard<std::mutex> lock(State().lock);
    return State().keyDown[vKey & 0xFF] != 0 ? static_cast<SHORT>(0x8000) : 0;
}

BOOL WINAPI GetCursorPos(LPPOINT lpPoint)
{
    if (lpPoint == nullptr) {
        return FALSE;
    }
    std::lock_guard<std::mutex> lock(State().lock);
    *lpPoint = State().cursorPos;
    return TRUE;
}

// Moving the cursor from a program is movement too: the window under it
// gets WM_MOUSEMOVE.
BOOL WINAPI SetCursorPos(int X, int Y)
{
    sim::MoveMouse(POINT{X, Y});
    return TRUE;
}
