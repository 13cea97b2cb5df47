// timeGetTime and the timer resolution requests of winmm.
#include <windows.h>

#include <mmsystem.h>

#include <base/clock_source.h>
#include <um/user_process.h>

#include <sim/machine.h>
#include <sim/multimedia_timer.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>

namespace {

constexpr UINT kMinimumPeriod = 1;
constexpr UINT kMaximumPeriod = 1000000;

std::mutex g_periodsLock;
std::map<sim::Process, std::vector<unsigned>> g_periods;

void ResetPeriods()
{
    std::lock_guard<std::mutex> lock(g_periodsLock);
    g_periods.clear();
}

void CollectPeriodProblems(std::vector<std::string>& problems)
{
    std::lock_guard<std::mutex> lock(g_periodsLock);
    for (const auto& [process, periods] : g_periods) {
        for (unsigned period : periods) {
            char line[200];
            std::snprintf(line, sizeof line,
                          "timeBeginPeriod(%u) of process %s has no timeEndPeriod", period,
                          sim::ProcessName(process).c_str());
            problems.push_back(line);
        }
    }
}

const bool g_periodsAdded = (sim::AddMachinePart({"multimedia timer periods", sim::MachineLayer::Um,
                                                  &ResetPeriods, &CollectPeriodProblems}),
                             true);

} // namespace

DWORD WINAPI timeGetTime(void)
{
    return static_cast<DWORD>(base::ClockNowNs() / 1000000);
}

MMRESULT WINAPI timeBeginPeriod(UINT uPeriod)
{
    const sim::Process process = um::CurrentUserProcess("timeBeginPeriod");
    if (uPeriod < kMinimumPeriod || uPeriod > kMaximumPeriod) {
        return TIMERR_NOCANDO;
    }
    std::lock_guard<std::mutex> lock(g_periodsLock);
    g_periods[process].push_back(uPeriod);
    return TIMERR_NOERROR;
}

MMRESULT WINAPI timeEndPeriod(UINT uPeriod)
{
    const sim::Process process = um::CurrentUserProcess("timeEndPeriod");
    std::lock_guard<std::mutex> lock(g_periodsLock);
    auto entry = g_periods.find(process);
    if (entry == g_periods.end()) {
        return TIMERR_NOCANDO;
    }
    std::vector<unsigned>& periods = entry->second;
    auto begun = std::find(periods.rbegin(), periods.rend(), uPeriod);
    if (begun == periods.rend()) {
        return TIMERR_NOCANDO;
    }
    periods.erase(std::next(begun).base());
    if (periods.empty()) {
        g_periods.erase(entry);
    }
    return TIMERR_NOERROR;
}

namespace sim {

std::vector<unsigned> TimerPeriods(Process process)
{
    std::lock_guard<std::mutex> lock(g_periodsLock);
    auto entry = g_periods.find(process);
    return entry == g_periods.end() ? std::vector<unsigned>{} : entry->second;
}

} // namespace sim
