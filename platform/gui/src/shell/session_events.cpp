// The session manager's and the power manager's broadcasts to top-level
// windows. Each message is sent and answered before the next window gets
// it, as Windows waits for every application.
#include "system_messages.h"

#include <km/machine_power.h>
#include <sim/session.h>

namespace {

void SendToTopLevels(UINT message, WPARAM wParam, LPARAM lParam)
{
    for (HWND window : gui::TopLevelWindows()) {
        SendMessageW(window, message, wParam, lParam);
    }
}

} // namespace

namespace sim {

bool EndSession(SessionEnd how)
{
    const LPARAM reason = how == SessionEnd::LogOff ? static_cast<LPARAM>(ENDSESSION_LOGOFF) : 0;
    const std::vector<HWND> windows = gui::TopLevelWindows();
    std::vector<HWND> agreed;
    for (HWND window : windows) {
        if (!IsWindow(window)) {
            continue;
        }
        if (SendMessageW(window, WM_QUERYENDSESSION, 0, reason) == FALSE) {
            for (HWND asked : agreed) {
                SendMessageW(asked, WM_ENDSESSION, FALSE, reason);
            }
            return false;
        }
        agreed.push_back(window);
    }
    for (HWND window : agreed) {
        SendMessageW(window, WM_ENDSESSION, TRUE, reason);
    }
    return true;
}

LONG SleepMachine(bool hibernate)
{
    SendToTopLevels(WM_POWERBROADCAST, PBT_APMSUSPEND, 0);
    const LONG status = km::PutMachineToSleep(hibernate);
    if (status < 0) {
        SendToTopLevels(WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0);
    }
    return status;
}

LONG WakeMachine(bool personPresent)
{
    const LONG status = km::WakeMachine();
    SendToTopLevels(WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0);
    if (personPresent) {
        SendToTopLevels(WM_POWERBROADCAST, PBT_APMRESUMESUSPEND, 0);
    }
    return status;
}

} // namespace sim
