// The kernel's views of the machine's clock: interrupt time, the
// performance counter (10 MHz), system time and processor stalls.
#include <wdm.h>

#include <base/clock_source.h>

#include "km_state.h"

LARGE_INTEGER NTAPI KeQueryPerformanceCounter(PLARGE_INTEGER PerformanceFrequency)
{
    if (PerformanceFrequency != nullptr) {
        PerformanceFrequency->QuadPart = 10000000;
    }
    LARGE_INTEGER counter;
    counter.QuadPart = base::ClockNowNs() / 100;
    return counter;
}

ULONGLONG NTAPI KeQueryInterruptTime(VOID)
{
    return static_cast<ULONGLONG>(base::ClockNowNs() / 100);
}

VOID NTAPI KeQuerySystemTime(PLARGE_INTEGER CurrentTime)
{
    CurrentTime->QuadPart = km::kSystemTimeAtBoot + base::ClockNowNs() / 100;
}

// A stall is a busy wait: on the virtual clock the processor's time passes
// at once, on the real clock it spins.
VOID NTAPI KeStallExecutionProcessor(ULONG MicroSeconds)
{
    const int64_t ns = static_cast<int64_t>(MicroSeconds) * 1000;
    if (base::ClockIsVirtual()) {
        base::AdvanceClock("KeStallExecutionProcessor", ns);
        return;
    }
    const int64_t end = base::ClockNowNs() + ns;
    while (base::ClockNowNs() < end) {
    }
}
