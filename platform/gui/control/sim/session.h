// The machine's session and power events as programs see them: the end of
// a session at log-off or shutdown, and sleep and wake.
#pragma once

#include <windows.h>

namespace sim {

enum class SessionEnd
{
    LogOff,   // lParam ENDSESSION_LOGOFF
    ShutDown, // lParam 0
};

// Ends the session as Windows does: WM_QUERYENDSESSION to every top-level
// window in z-order, each answered before the next is asked. When one
// answers FALSE the query stops there, the windows that agreed get
// WM_ENDSESSION with wParam FALSE, and the result is false. Otherwise every
// window gets WM_ENDSESSION with wParam TRUE and the result is true; Windows
// would then end the processes, which a test does with EndProgram. A
// window of another thread answers when that thread reads its messages
// (SendMessageW).
bool EndSession(SessionEnd how);

// Sleep: WM_POWERBROADCAST PBT_APMSUSPEND to every top-level window, then
// the power manager takes the devices down (S3, or S4 to hibernate). Gives
// the power manager's status; after a driver's veto the machine stays awake
// and the windows get PBT_APMRESUMEAUTOMATIC.
LONG SleepMachine(bool hibernate = false);

// Wake: the power manager brings the devices back (S0), then every top-level
// window gets PBT_APMRESUMEAUTOMATIC and, when a person is at the machine
// (the wake came from the keyboard, mouse or power button),
// PBT_APMRESUMESUSPEND after it.
LONG WakeMachine(bool personPresent = true);

} // namespace sim
