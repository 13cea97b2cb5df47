// The sim control that runs the calling thread's messages from a test.
#include "user_internal.h"

#include <sim/message_loop.h>
#include <sim/verifier.h>

namespace sim {

int DispatchPendingMessages()
{
    constexpr int kStormLimit = 100000;
    int dispatched = 0;
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE) && msg.message != WM_QUIT) {
        if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            break;
        }
        if (msg.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(msg.wParam));
            break;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
        if (++dispatched > kStormLimit) {
            ReportViolation(Rule::SimulationMisuse, "DispatchPendingMessages",
                            "more than %d messages without the queue running empty: a window "
                            "that never validates its update region, or a message loop",
                            kStormLimit);
        }
    }
    return dispatched;
}

} // namespace sim
