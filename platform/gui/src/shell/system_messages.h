// How the system (the shell, the PnP manager, the session and power
// managers) delivers its messages to windows.
#pragma once

#include <windows.h>

#include <memory>
#include <vector>

namespace gui {

// The top-level windows not being destroyed, in z-order.
std::vector<HWND> TopLevelWindows();

// Queues a message for the window's thread as a message sent from another
// process that nobody waits for: the thread runs it at its next retrieval,
// before posted messages, whichever thread queued it. `payload` (what lParam
// points to) lives until the procedure has returned. False when the window
// is gone.
bool QueueSystemMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                        std::shared_ptr<const void> payload = nullptr);

} // namespace gui
