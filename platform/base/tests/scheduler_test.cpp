// The clock's scheduler: deadlines in order, the clock reading each while
// its call runs, cancellation, settling after each step, the real clock.
#include <base/scheduler.h>

#include <sim/clock.h>
#include <sim/machine.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

struct Seen
{
    std::string name;
    int64_t clockNs;
};

std::mutex g_lock;
std::vector<Seen> g_seen;
std::condition_variable g_changed;

void Record(void* context, uint64_t)
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_seen.push_back({static_cast<const char*>(context), sim::Now().count()});
    g_changed.notify_all();
}

void SettleHook()
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_seen.push_back({"settle", sim::Now().count()});
}

class Scheduler : public testing::Test
{
protected:
    void SetUp() override
    {
        std::lock_guard<std::mutex> guard(g_lock);
        g_seen.clear();
    }
    std::vector<std::string> Names()
    {
        std::lock_guard<std::mutex> guard(g_lock);
        std::vector<std::string> names;
        for (const Seen& seen : g_seen) {
            if (seen.name != "settle") {
                names.push_back(seen.name + "@" + std::to_string(seen.clockNs));
            }
        }
        return names;
    }
};

char kA[] = "a";
char kB[] = "b";
char kC[] = "c";
char kLate[] = "late";

TEST_F(Scheduler, AnAdvanceRunsDueCallsInDeadlineOrderWithTheClockAtEach)
{
    base::ScheduleAt(30, &Record, kC);
    base::ScheduleAt(10, &Record, kA);
    base::ScheduleAt(10, &Record, kB); // same deadline: after a, as scheduled
    base::ScheduleAt(1000, &Record, kLate);
    sim::Advance(100ns);
    EXPECT_THAT(Names(), testing::ElementsAre("a@10", "b@10", "c@30"));
    EXPECT_EQ(sim::Now(), 100ns);
    EXPECT_EQ(base::ScheduledCount(), 1u);
}

TEST_F(Scheduler, CancelledCallsNeverRun)
{
    const uint64_t id = base::ScheduleAt(10, &Record, kA);
    EXPECT_TRUE(base::CancelScheduled(id));
    EXPECT_FALSE(base::CancelScheduled(id));
    sim::Advance(20ns);
    EXPECT_TRUE(Names().empty());
}

TEST_F(Scheduler, SettleHooksRunAfterEveryStepAndAtTheEnd)
{
    static const bool added = (base::AddSettleHook(&SettleHook), true);
    ASSERT_TRUE(added);
    base::ScheduleAt(10, &Record, kA);
    base::ScheduleAt(20, &Record, kB);
    sim::Advance(25ns);
    std::vector<std::string> order;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        for (const Seen& seen : g_seen) {
            order.push_back(seen.name + "@" + std::to_string(seen.clockNs));
        }
    }
    EXPECT_THAT(order, testing::ElementsAre("a@10", "settle@10", "b@20", "settle@20", "settle@25"));
}

TEST_F(Scheduler, OnTheRealClockCallsRunByHostTime)
{
    sim::UseRealClock();
    const int64_t start = sim::Now().count();
    base::ScheduleAt(start + 5000000, &Record, kA); // 5 ms
    std::unique_lock<std::mutex> guard(g_lock);
    ASSERT_TRUE(g_changed.wait_for(guard, 10s, [] { return !g_seen.empty(); }));
    EXPECT_GE(g_seen[0].clockNs, start + 5000000);
}

TEST_F(Scheduler, AMachineResetForgetsWhatIsScheduled)
{
    base::ScheduleAt(10, &Record, kA);
    sim::ResetMachine();
    sim::Advance(20ns);
    EXPECT_TRUE(Names().empty());
}

} // namespace
