// The tick count on the machine's one clock.
#include <windows.h>

#include <base/clock_source.h>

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
