#include "km_surface_probe.h"

#include <sim/clock.h>
#include <sim/debug_output.h>
#include <sim/dispatcher.h>
#include <sim/pool.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace {

using testing::HasSubstr;

TEST(KernelSurface, DriverStyleCodeRunsOnTheStandIn)
{
    PPROBE_CONTEXT context = nullptr;
    ASSERT_EQ(ProbeCreate(&context), STATUS_SUCCESS);
    EXPECT_EQ(sim::FindAllocation(context)->tag, sim::PoolTag("QPrb"));

    EXPECT_EQ(ProbeCountUnderLock(context, 2), 2u);
    EXPECT_EQ(ProbeCountUnderLock(context, 4), 0u); // out of range
    auto timedOut = std::async(std::launch::async, [context] { return ProbeWaitIdle(context, 5); });
    sim::AwaitWaiters(&context->idle, 1);
    sim::Advance(std::chrono::milliseconds(5));
    EXPECT_EQ(timedOut.get(), STATUS_TIMEOUT);
    std::thread completer([context] { ProbeComplete(context); });
    completer.join();
    EXPECT_EQ(ProbeWaitIdle(context, 1000), STATUS_SUCCESS);

    ProbeDestroy(context);
    EXPECT_EQ(sim::LeakReport(), "");
    const std::vector<sim::DebugLine> lines = sim::DebugLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_THAT(lines[0].text, HasSubstr("ProbeCreate Probe (trace) at "));
    EXPECT_EQ(lines[1].text, "ProbeDestroy after 100 ticks of 10000000 Hz");
}

TEST(KernelSurface, CreateFailsCleanlyWithoutPool)
{
    sim::FailAllocationsWithTag(PROBE_POOLTAG);
    PPROBE_CONTEXT context = reinterpret_cast<PPROBE_CONTEXT>(1);
    EXPECT_EQ(ProbeCreate(&context), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(context, nullptr);
    EXPECT_EQ(sim::DebugLines().at(0).text, "ProbeCreate: no memory");
}

} // namespace
