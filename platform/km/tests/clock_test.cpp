/*
 * Checks that interrupt time, system time and the performance counter all read one simulated clock
 * in 100 ns units. In virtual mode the clock ignores host sleeps and moves by exact amounts, so
 * those tests compare exact values. In real mode it follows the host, and only lower bounds can be
 * checked.
 */
#include <wdm.h>

#include <sim/clock.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;

TEST(Clock, StartsVirtualAtZeroAndStandsStill)
{
    EXPECT_EQ(sim::CurrentClockMode(), sim::ClockMode::Virtual);
    EXPECT_EQ(KeQueryInterruptTime(), 0u);
    std::this_thread::sleep_for(2ms);
    EXPECT_EQ(KeQueryInterruptTime(), 0u);
}

TEST(Clock, EveryViewReadsTheOneClock)
{
    LARGE_INTEGER bootTime;
    KeQuerySystemTime(&bootTime);
    sim::Advance(1500us);

    LARGE_INTEGER frequency;
    const LARGE_INTEGER counter = KeQueryPerformanceCounter(&frequency);
    EXPECT_EQ(frequency.QuadPart, 10000000);
    // 1500 us are 1,500,000 ns, which is 15000 ticks of 100 ns at 10 MHz.
    EXPECT_EQ(counter.QuadPart, 15000);
    EXPECT_EQ(KeQueryInterruptTime(), 15000u);
    LARGE_INTEGER systemTime;
    KeQuerySystemTime(&systemTime);
    // System time has a non-zero start, so only the difference from the first reading is compared.
    EXPECT_EQ(systemTime.QuadPart - bootTime.QuadPart, 15000);
    EXPECT_EQ(KeQueryPerformanceCounter(nullptr).QuadPart, 15000);
}

TEST(Clock, StallAdvancesTheVirtualClockByTheStall)
{
    sim::Advance(1ms);
    KeStallExecutionProcessor(50);
    EXPECT_EQ(sim::Now(), 1050us);
    EXPECT_EQ(KeQueryInterruptTime(), 10500u);
}

TEST(Clock, RealClockMovesByItselfAndStallsBusyWait)
{
    sim::Advance(3s);
    sim::UseRealClock();
    EXPECT_EQ(sim::CurrentClockMode(), sim::ClockMode::Real);
    EXPECT_GE(sim::Now(), 3s); // continues from the virtual time
    const auto before = sim::Now();
    const auto hostBefore = std::chrono::steady_clock::now();
    // The argument is in microseconds, so 2000 matches the 2 ms bounds.
    KeStallExecutionProcessor(2000);
    EXPECT_GE(std::chrono::steady_clock::now() - hostBefore, 2ms);
    EXPECT_GE(sim::Now() - before, 2ms);

    sim::UseVirtualClock();
    const auto frozen = sim::Now();
    EXPECT_GE(frozen, before + 2ms); // monotonic across the switch
    std::this_thread::sleep_for(1ms);
    EXPECT_EQ(sim::Now(), frozen);
}

} // namespace
