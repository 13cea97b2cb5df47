// The machine-wide USER state and the helpers that read it.
#include "user_state.h"

#include <base/clock_source.h>

namespace gui {
namespace {

// Ends the calling thread's queue when the thread exits: messages sent to it
// from other threads return 0, as they do on Windows when the receiver ends.
struct QueueOwner
{
    DWORD threadId = 0;
    ~QueueOwner()
    {
        if (threadId == 0) {
            return;
        }
        UserState& state = State();
        std::lock_guard<std::mutex> lock(state.lock);
        auto it = state.queues.find(threadId);
        if (it == state.queues.end()) {
            return;
        }
        for (SentMessage* sent : it->second->incoming) {
            AbandonSentMessage(sent);
        }
        state.queues.erase(it);
    }
};

thread_local QueueOwner t_queueOwner;

void WakeAllQueues()
{
    std::lock_guard<std::mutex> lock(State().lock);
    for (auto& entry : State().queues) {
        entry.second->wake.notify_all();
    }
}

} // namespace

void AbandonSentMessage(SentMessage* sent)
{
    if (sent->senderWake == nullptr) {
        delete sent;
        return;
    }
    sent->done = true;
    sent->senderWake->notify_all();
}

UserState& State()
{
    static UserState* state = new UserState();
    return *state;
}

Window* FindWindowObject(HWND window)
{
    auto& windows = State().windows;
    auto it = windows.find(window);
    return it == windows.end() ? nullptr : it->second.get();
}

ThreadQueue* QueueOf(DWORD threadId)
{
    auto& queues = State().queues;
    auto it = queues.find(threadId);
    return it == queues.end() ? nullptr : it->second.get();
}

ThreadQueue& CurrentQueue()
{
    // Added with the first queue rather than at static initialisation, whose
    // order against the clock's own is not defined.
    static const bool clockListenerAdded = (base::AddClockListener(&WakeAllQueues), true);
    (void)clockListenerAdded;
    const DWORD threadId = GetCurrentThreadId();
    ThreadQueue* queue = QueueOf(threadId);
    if (queue == nullptr) {
        auto created = std::make_unique<ThreadQueue>();
        created->threadId = threadId;
        queue = created.get();
        State().queues[threadId] = std::move(created);
        t_queueOwner.threadId = threadId;
    }
    return *queue;
}

HWND NewHandle()
{
    // Even values above 64K, never reused while the machine runs, so that a
    // stale handle is refused rather than reaching a newer window.
    UserState& state = State();
    state.nextHandle += 2;
    return reinterpret_cast<HWND>(0x10000 + state.nextHandle);
}

void WakeThread(DWORD threadId)
{
    if (ThreadQueue* queue = QueueOf(threadId)) {
        queue->wake.notify_all();
    }
}

POINT ClientOriginOnScreen(const Window& window)
{
    POINT origin{window.client.left, window.client.top};
    for (const Window* parent = FindWindowObject(window.parent); parent != nullptr;
         parent = FindWindowObject(parent->parent)) {
        origin.x += parent->client.left;
        origin.y += parent->client.top;
    }
    return origin;
}

RECT ScreenRect(const Window& window)
{
    RECT rect = window.rect;
    if (const Window* parent = FindWindowObject(window.parent)) {
        const POINT origin = ClientOriginOnScreen(*parent);
        rect.left += origin.x;
        rect.right += origin.x;
        rect.top += origin.y;
        rect.bottom += origin.y;
    }
    return rect;
}

bool IsShownChain(const Window& window)
{
    for (const Window* w = &window; w != nullptr; w = FindWindowObject(w->parent)) {
        if ((w->style & WS_VISIBLE) == 0) {
            return false;
        }
    }
    return true;
}

bool IsEnabledChain(const Window& window)
{
    for (const Window* w = &window; w != nullptr; w = FindWindowObject(w->parent)) {
        if ((w->style & WS_DISABLED) != 0) {
            return false;
        }
    }
    return true;
}

HWND TopLevelOf(HWND window)
{
    const Window* w = FindWindowObject(window);
    while (w != nullptr && w->parent != nullptr) {
        w = FindWindowObject(w->parent);
    }
    return w == nullptr ? nullptr : w->handle;
}

bool IsInSubtree(HWND window, HWND root)
{
    for (const Window* w = FindWindowObject(window); w != nullptr;
         w = FindWindowObject(w->parent)) {
        if (w->handle == root) {
            return true;
        }
    }
    return false;
}

namespace {

// The deepest shown child of `window` under `screen`; a disabled child
// takes the point from its parent without passing it on, as WindowFromPoint
// returns no disabled window.
HWND DeepestChildAt(const Window& window, POINT screen)
{
    const POINT origin = ClientOriginOnScreen(window);
    const POINT local{screen.x - origin.x, screen.y - origin.y};
    RECT client{0, 0, window.client.right - window.client.left,
                window.client.bottom - window.client.top};
    if (!RectContains(client, local)) {
        return window.handle;
    }
    for (HWND childHandle : window.children) {
        const Window* child = FindWindowObject(childHandle);
        if (child == nullptr || (child->style & WS_VISIBLE) == 0 ||
            !RectContains(child->rect, local)) {
            continue;
        }
        if ((child->style & WS_DISABLED) != 0) {
            return window.handle;
        }
        return DeepestChildAt(*child, screen);
    }
    return window.handle;
}

} // namespace

HWND WindowAtPoint(POINT screen)
{
    for (HWND topHandle : State().topLevels) {
        const Window* top = FindWindowObject(topHandle);
        if (top == nullptr || (top->style & WS_VISIBLE) == 0 || (top->style & WS_DISABLED) != 0 ||
            !RectContains(top->rect, screen)) {
            continue;
        }
        return DeepestChildAt(*top, screen);
    }
    return nullptr;
}

WPARAM MouseKeyFlags()
{
    const BYTE* down = State().keyDown;
    WPARAM flags = 0;
    flags |= down[VK_LBUTTON] ? MK_LBUTTON : 0;
    flags |= down[VK_RBUTTON] ? MK_RBUTTON : 0;
    flags |= down[VK_MBUTTON] ? MK_MBUTTON : 0;
    flags |= down[VK_SHIFT] ? MK_SHIFT : 0;
    flags |= down[VK_CONTROL] ? MK_CONTROL : 0;
    return flags;
}

LRESULT CallProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    WNDPROC proc = nullptr;
    {
        std::lock_guard<std::mutex> lock(State().lock);
        if (const Window* w = FindWindowObject(window)) {
            proc = w->proc;
        }
    }
    return proc == nullptr ? 0 : proc(window, message, wParam, lParam);
}

DWORD MessageTime()
{
    return static_cast<DWORD>(base::ClockNowNs() / 1000000);
}

} // namespace gui
