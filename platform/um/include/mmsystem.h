// The multimedia timer calls of winmm on the machine's one clock. Timer
// resolution requests are recorded per process: each timeBeginPeriod needs
// its timeEndPeriod before the test ends.
#pragma once

#include <windef.h>

typedef UINT MMRESULT;

#define TIMERR_BASE 96
#define TIMERR_NOERROR 0
#define TIMERR_NOCANDO (TIMERR_BASE + 1)

#ifdef __cplusplus
extern "C" {
#endif

// Milliseconds of the machine's clock, wrapping after 2^32.
DWORD WINAPI timeGetTime(void);
// A period of 1 to 1000000 ms; TIMERR_NOCANDO for any other.
MMRESULT WINAPI timeBeginPeriod(UINT uPeriod);
// TIMERR_NOCANDO unless the process began that period and has not ended it.
MMRESULT WINAPI timeEndPeriod(UINT uPeriod);

#ifdef __cplusplus
}
#endif
