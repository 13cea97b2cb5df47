// The message queue of every thread. Retrieval follows the documented order:
// messages sent from other threads, posted messages, input, then WM_QUIT,
// WM_PAINT and WM_TIMER, which are made only when nothing else waits. A
// thread waiting in GetMessageW wakes when something is posted, sent or
// invalidated, and when the machine's clock passes one of its timers.
#include "text_util.h"
#include "user_internal.h"

#include <base/clock_source.h>

#include <climits>

using namespace gui;

namespace {

bool InFilter(HWND msgWindow, UINT message, HWND filter, UINT first, UINT last)
{
    if (filter == reinterpret_cast<HWND>(-1)) {
        if (msgWindow != nullptr) {
            return false;
        }
    } else if (filter != nullptr && msgWindow != filter) {
        return false;
    }
    return (first == 0 && last == 0) || (message >= first && message <= last) || message == WM_QUIT;
}

void FillPost(MSG& msg, HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    msg = MSG{window, message, wParam, lParam, MessageTime(), State().cursorPos, 0};
}

// One step of retrieval. Gives true with `msg` filled when a message is
// available; `lock` is held on entry and exit.
bool Retrieve(MSG* msg, HWND filter, UINT first, UINT last, bool remove,
              std::unique_lock<std::mutex>& lock)
{
    for (;;) {
        ThreadQueue& queue = CurrentQueue();
        if (ReplyToOneSentMessage(queue, lock)) {
            continue;
        }
        if (!queue.events.empty()) {
            std::function<void()> work = std::move(queue.events.front());
            queue.events.pop_front();
            lock.unlock();
            work();
            lock.lock();
            continue;
        }
        for (auto it = queue.posted.begin(); it != queue.posted.end(); ++it) {
            if (InFilter(it->hwnd, it->message, filter, first, last)) {
                *msg = *it;
                if (remove) {
                    queue.posted.erase(it);
                }
                queue.lastMessageTime = msg->time;
                return true;
            }
        }
        bool cooked = false;
        for (size_t i = 0; i < queue.input.size(); ++i) {
            InputEvent& event = queue.input[i];
            if (!event.cooked) {
                // Cooking sends messages and may change the queue: start over.
                CookInputEvent(queue.threadId, lock);
                cooked = true;
                break;
            }
            if (InFilter(event.msg.hwnd, event.msg.message, filter, first, last)) {
                *msg = event.msg;
                if (remove) {
                    NoteInputRead(queue, event);
                    queue.input.erase(queue.input.begin() + static_cast<long>(i));
                }
                queue.lastMessageTime = msg->time;
                return true;
            }
        }
        if (cooked) {
            continue;
        }
        if (queue.quitPosted) {
            FillPost(*msg, nullptr, WM_QUIT, static_cast<WPARAM>(queue.quitCode), 0);
            if (remove) {
                queue.quitPosted = false;
            }
            return true;
        }
        if ((first == 0 && last == 0) || (WM_PAINT >= first && WM_PAINT <= last)) {
            if (NextPaintMessage(queue, filter, msg)) {
                return true;
            }
        }
        if ((first == 0 && last == 0) || (WM_TIMER >= first && WM_TIMER <= last)) {
            if (NextTimerMessage(queue, filter, remove, msg)) {
                return true;
            }
        }
        return false;
    }
}

bool Post(DWORD threadId, HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    ThreadQueue* queue = QueueOf(threadId);
    if (queue == nullptr) {
        SetLastError(ERROR_INVALID_THREAD_ID);
        return false;
    }
    MSG msg;
    FillPost(msg, window, message, wParam, lParam);
    queue->posted.push_back(msg);
    queue->wake.notify_all();
    return true;
}

} // namespace

namespace gui {

bool ReplyToOneSentMessage(ThreadQueue& queue, std::unique_lock<std::mutex>& lock)
{
    if (queue.incoming.empty()) {
        return false;
    }
    SentMessage* sent = queue.incoming.front();
    queue.incoming.pop_front();
    const DWORD threadId = queue.threadId;
    queue.incomingDepth++;
    lock.unlock();
    const LRESULT result = CallProcedure(sent->window, sent->message, sent->wParam, sent->lParam);
    lock.lock();
    if (ThreadQueue* still = QueueOf(threadId)) {
        still->incomingDepth--;
    }
    if (sent->senderWake == nullptr) {
        delete sent;
        return true;
    }
    sent->result = result;
    sent->done = true;
    sent->senderWake->notify_all();
    return true;
}

} // namespace gui

BOOL WINAPI PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    std::lock_guard<std::mutex> lock(State().lock);
    if (hWnd == nullptr) {
        return Post(CurrentQueue().threadId, nullptr, Msg, wParam, lParam) ? TRUE : FALSE;
    }
    const Window* w = FindWindowObject(hWnd);
    if (w == nullptr) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    return Post(w->threadId, hWnd, Msg, wParam, lParam) ? TRUE : FALSE;
}

BOOL WINAPI PostThreadMessageW(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    std::lock_guard<std::mutex> lock(State().lock);
    return Post(idThread, nullptr, Msg, wParam, lParam) ? TRUE : FALSE;
}

VOID WINAPI PostQuitMessage(int nExitCode)
{
    std::lock_guard<std::mutex> lock(State().lock);
    ThreadQueue& queue = CurrentQueue();
    queue.quitPosted = true;
    queue.quitCode = nExitCode;
    queue.wake.notify_all();
}

LRESULT WINAPI SendMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    std::unique_lock<std::mutex> lock(State().lock);
    const Window* w = FindWindowObject(hWnd);
    if (w == nullptr) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (w->threadId == GetCurrentThreadId()) {
        WNDPROC proc = w->proc;
        lock.unlock();
        return proc(hWnd, Msg, wParam, lParam);
    }
    ThreadQueue* receiver = QueueOf(w->threadId);
    if (receiver == nullptr) {
        return 0;
    }
    ThreadQueue& self = CurrentQueue();
    SentMessage sent{hWnd, Msg, wParam, lParam, 0, false, nullptr, nullptr};
    sent.senderWake = &self.wake;
    receiver->incoming.push_back(&sent);
    receiver->wake.notify_all();
    // While it waits, the sender answers what others send to it, so that
    // two threads sending to each other do not deadlock.
    const DWORD selfId = self.threadId;
    while (!sent.done) {
        ThreadQueue* me = QueueOf(selfId);
        if (me != nullptr && ReplyToOneSentMessage(*me, lock)) {
            continue;
        }
        if (me == nullptr) {
            break;
        }
        me->wake.wait(lock);
    }
    return sent.result;
}

BOOL WINAPI InSendMessage(VOID)
{
    std::lock_guard<std::mutex> lock(State().lock);
    return CurrentQueue().incomingDepth > 0 ? TRUE : FALSE;
}

BOOL WINAPI PeekMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax,
                         UINT wRemoveMsg)
{
    std::unique_lock<std::mutex> lock(State().lock);
    return Retrieve(lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, (wRemoveMsg & PM_REMOVE) != 0, lock)
               ? TRUE
               : FALSE;
}

BOOL WINAPI GetMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax)
{
    std::unique_lock<std::mutex> lock(State().lock);
    if (hWnd != nullptr && hWnd != reinterpret_cast<HWND>(-1) &&
        FindWindowObject(hWnd) == nullptr) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return -1;
    }
    for (;;) {
        if (Retrieve(lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, true, lock)) {
            return lpMsg->message == WM_QUIT ? FALSE : TRUE;
        }
        ThreadQueue& queue = CurrentQueue();
        const int64_t due = EarliestTimerDue(queue.threadId);
        queue.waitingForMessage = true;
        if (due == INT64_MAX || base::ClockIsVirtual()) {
            queue.wake.wait(lock);
        } else {
            queue.wake.wait_until(lock, base::RealTimeAt(due));
        }
        if (ThreadQueue* still = QueueOf(GetCurrentThreadId())) {
            still->waitingForMessage = false;
        }
    }
}

DWORD WINAPI GetMessageTime(VOID)
{
    std::lock_guard<std::mutex> lock(State().lock);
    return CurrentQueue().lastMessageTime;
}

BOOL WINAPI TranslateMessage(const MSG* lpMsg)
{
    if (lpMsg == nullptr) {
        return FALSE;
    }
    const UINT message = lpMsg->message;
    if (message != WM_KEYDOWN && message != WM_SYSKEYDOWN) {
        return message == WM_KEYUP || message == WM_SYSKEYUP;
    }
    const UINT vk = static_cast<UINT>(lpMsg->wParam);
    bool shift = false;
    bool control = false;
    {
        std::lock_guard<std::mutex> lock(State().lock);
        const ThreadQueue& queue = CurrentQueue();
        shift = queue.keyDown[VK_SHIFT] != 0;
        control = queue.keyDown[VK_CONTROL] != 0;
    }
    // The US keyboard layout, for the keys that make characters.
    wchar_t ch = 0;
    if (vk >= 'A' && vk <= 'Z') {
        ch = control ? static_cast<wchar_t>(vk - 'A' + 1)
                     : static_cast<wchar_t>(shift ? vk : vk - 'A' + 'a');
    } else if (vk >= '0' && vk <= '9') {
        ch = shift ? L")!@#$%^&*("[vk - '0'] : static_cast<wchar_t>(vk);
    } else if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD9) {
        ch = static_cast<wchar_t>(L'0' + (vk - VK_NUMPAD0));
    } else if (vk == VK_SPACE || vk == VK_RETURN || vk == VK_BACK || vk == VK_TAB ||
               vk == VK_ESCAPE) {
        ch = static_cast<wchar_t>(vk == VK_RETURN ? L'\r' : vk == VK_BACK ? L'\b' : vk);
    }
    if (ch != 0) {
        PostMessageW(lpMsg->hwnd, message == WM_KEYDOWN ? WM_CHAR : WM_SYSCHAR,
                     static_cast<WPARAM>(ch), lpMsg->lParam);
    }
    return TRUE;
}

LRESULT WINAPI DispatchMessageW(const MSG* lpMsg)
{
    if (lpMsg == nullptr) {
        return 0;
    }
    if (lpMsg->message == WM_TIMER && lpMsg->lParam != 0) {
        reinterpret_cast<TIMERPROC>(lpMsg->lParam)(lpMsg->hwnd, WM_TIMER, lpMsg->wParam,
                                                   GetTickCount());
        return 0;
    }
    if (lpMsg->hwnd == nullptr) {
        return 0;
    }
    WNDPROC proc = nullptr;
    {
        std::lock_guard<std::mutex> lock(State().lock);
        const Window* w = FindWindowObject(lpMsg->hwnd);
        if (w == nullptr || w->threadId != GetCurrentThreadId()) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        proc = w->proc;
    }
    return proc(lpMsg->hwnd, lpMsg->message, lpMsg->wParam, lpMsg->lParam);
}

UINT WINAPI RegisterWindowMessageW(LPCWSTR lpString)
{
    if (lpString == nullptr || lpString[0] == L'\0') {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    UserState& state = State();
    std::lock_guard<std::mutex> lock(state.lock);
    for (const auto& entry : state.registeredMessages) {
        if (EqualNoCase(entry.first, lpString)) {
            return entry.second;
        }
    }
    const UINT message = 0xC000 + state.nextAtom++;
    state.registeredMessages[lpString] = message;
    return message;
}
