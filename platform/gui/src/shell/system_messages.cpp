// Messages from the system's own contexts. They come from other processes on
// Windows, so a window's procedure never runs on the stack of the part of the
// machine that raised the event.
#include "system_messages.h"

#include "user_state.h"

namespace gui {

std::vector<HWND> TopLevelWindows()
{
    std::lock_guard<std::mutex> lock(State().lock);
    std::vector<HWND> windows;
    for (HWND top : State().topLevels) {
        const Window* w = FindWindowObject(top);
        if (w != nullptr && !w->destroying) {
            windows.push_back(top);
        }
    }
    return windows;
}

bool QueueSystemMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                        std::shared_ptr<const void> payload)
{
    std::lock_guard<std::mutex> lock(State().lock);
    const Window* w = FindWindowObject(window);
    ThreadQueue* queue = w == nullptr ? nullptr : QueueOf(w->threadId);
    if (queue == nullptr) {
        return false;
    }
    auto* sent =
        new SentMessage{window, message, wParam, lParam, 0, false, nullptr, std::move(payload)};
    queue->incoming.push_back(sent);
    queue->wake.notify_all();
    return true;
}

} // namespace gui
