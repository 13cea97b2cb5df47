// The tick count and Sleep on the machine's one clock.
#include <windows.h>

#include <base/clock_source.h>

#include <thread>

namespace {

constexpr int64_t kNsPerMs = 1000000;

} // namespace

ULONGLONG WINAPI GetTickCount64(VOID)
{
    return static_cast<ULONGLONG>(base::ClockNowNs() / kNsPerMs);
}

DWORD WINAPI GetTickCount(VOID)
{
    return static_cast<DWORD>(GetTickCount64());
}

// On the virtual clock the sleeping thread's time passes at once, as the
// kernel's stall does: a single-threaded test of code that pauses (the
// panel waits between HID commands) keeps running, and the time it slept is
// seen by every timer of the machine. On the real clock it waits.
VOID WINAPI Sleep(DWORD dwMilliseconds)
{
    const int64_t ns = static_cast<int64_t>(dwMilliseconds) * kNsPerMs;
    if (base::ClockIsVirtual()) {
        if (dwMilliseconds == INFINITE) {
            for (;;) {
                std::this_thread::sleep_for(std::chrono::hours(1));
            }
        }
        base::AdvanceClock("Sleep", ns);
        return;
    }
    std::this_thread::sleep_until(base::RealTimeAt(base::ClockNowNs() + ns));
}
