// Letting the simulated threads settle, and running virtual time with them.
#include <base/clock_source.h>
#include <base/scheduler.h>
#include <base/thread_activity.h>

#include <sim/threads.h>
#include <sim/verifier.h>

#include <thread>

namespace {

// Far beyond what any thread of a test needs to reach its next wait, even
// under the thread sanitizer: only a thread that never blocks reaches it.
constexpr std::chrono::seconds kSettleLimit{60};

} // namespace

namespace sim {

void SettleThreads()
{
    std::string running;
    if (!base::AwaitThreadsBlocked(kSettleLimit, &running)) {
        sim::ReportViolation(sim::Rule::SimulationMisuse, "sim::SettleThreads",
                             "simulated threads still running after %lld s of host time, never "
                             "blocked in a wait: %s",
                             static_cast<long long>(kSettleLimit.count()), running.c_str());
    }
}

void RunFor(std::chrono::nanoseconds duration)
{
    if (!base::ClockIsVirtual()) {
        std::this_thread::sleep_for(duration);
        return;
    }
    const int64_t target = base::ClockNowNs() + duration.count();
    SettleThreads();
    int64_t next = 0;
    while (base::NextDeadline(&next) && next <= target) {
        base::AdvanceClock("sim::RunFor", std::max<int64_t>(next - base::ClockNowNs(), 0));
        SettleThreads();
    }
    base::AdvanceClock("sim::RunFor", std::max<int64_t>(target - base::ClockNowNs(), 0));
    SettleThreads();
}

} // namespace sim
