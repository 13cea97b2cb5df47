// Timers on the machine's one clock. A timer that has elapsed is marked
// ready and makes one WM_TIMER when its thread's queue holds nothing else;
// elapses that pass meanwhile coalesce into that one message, and the next
// deadline keeps the timer's period.
#include "user_internal.h"

#include <base/clock_source.h>

#include <algorithm>
#include <climits>

using namespace gui;

namespace {

constexpr int64_t kNsPerMs = 1000000;

UINT ClampElapse(UINT elapse)
{
    if (elapse < USER_TIMER_MINIMUM) {
        return USER_TIMER_MINIMUM;
    }
    return elapse > USER_TIMER_MAXIMUM ? USER_TIMER_MAXIMUM : elapse;
}

void MarkElapsed(Timer& timer, int64_t now)
{
    if (timer.ready || now < timer.dueNs) {
        return;
    }
    timer.ready = true;
    const int64_t period = static_cast<int64_t>(timer.elapseMs) * kNsPerMs;
    const int64_t periods = (now - timer.dueNs) / period + 1;
    timer.dueNs += periods * period;
}

} // namespace

namespace gui {

void KillWindowTimers(HWND window)
{
    auto& timers = State().timers;
    timers.erase(std::remove_if(timers.begin(), timers.end(),
                                [&](const Timer& t) { return t.window == window; }),
                 timers.end());
}

bool NextTimerMessage(const ThreadQueue& queue, HWND filter, bool remove, MSG* msg)
{
    const int64_t now = base::ClockNowNs();
    for (Timer& timer : State().timers) {
        if (timer.threadId != queue.threadId ||
            (filter != nullptr && filter != reinterpret_cast<HWND>(-1) && filter != timer.window)) {
            continue;
        }
        MarkElapsed(timer, now);
        if (!timer.ready) {
            continue;
        }
        *msg = MSG{timer.window,  WM_TIMER,          timer.id, reinterpret_cast<LPARAM>(timer.proc),
                   MessageTime(), State().cursorPos, 0};
        if (remove) {
            timer.ready = false;
        }
        return true;
    }
    return false;
}

int64_t EarliestTimerDue(DWORD threadId)
{
    int64_t earliest = INT64_MAX;
    for (const Timer& timer : State().timers) {
        if (timer.threadId == threadId) {
            earliest = std::min(earliest, timer.ready ? 0 : timer.dueNs);
        }
    }
    return earliest;
}

} // namespace gui

UINT_PTR WINAPI SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc)
{
    UserState& state = State();
    std::lock_guard<std::mutex> lock(state.lock);
    const DWORD threadId = GetCurrentThreadId();
    if (hWnd != nullptr) {
        const Window* w = FindWindowObject(hWnd);
        if (w == nullptr || w->threadId != threadId) {
            SetLastError(w == nullptr ? ERROR_INVALID_WINDOW_HANDLE : 5);
            return 0;
        }
    }
    const UINT elapse = ClampElapse(uElapse);
    const int64_t due = base::ClockNowNs() + static_cast<int64_t>(elapse) * kNsPerMs;
    for (Timer& timer : state.timers) {
        const bool same = hWnd != nullptr ? timer.window == hWnd && timer.id == nIDEvent
                                          : timer.window == nullptr && timer.id == nIDEvent &&
                                                timer.threadId == threadId;
        if (same) {
            timer = Timer{hWnd, nIDEvent, threadId, elapse, lpTimerFunc, due, false};
            WakeThread(threadId);
            return hWnd != nullptr ? 1 : nIDEvent;
        }
    }
    UINT_PTR id = nIDEvent;
    if (hWnd == nullptr) {
        id = 0x7F00 + ++state.nextThreadTimerId;
    }
    state.timers.push_back(Timer{hWnd, id, threadId, elapse, lpTimerFunc, due, false});
    CurrentQueue();
    WakeThread(threadId);
    return hWnd != nullptr ? 1 : id;
}

BOOL WINAPI KillTimer(HWND hWnd, UINT_PTR uIDEvent)
{
    UserState& state = State();
    std::lock_guard<std::mutex> lock(state.lock);
    const DWORD threadId = GetCurrentThreadId();
    auto& timers = state.timers;
    auto it = std::find_if(timers.begin(), timers.end(), [&](const Timer& t) {
        return t.window == hWnd && t.id == uIDEvent && (hWnd != nullptr || t.threadId == threadId);
    });
    if (it == timers.end()) {
        return FALSE;
    }
    timers.erase(it);
    return TRUE;
}
