/*
 * Runs the probe unit against the simulated kernel and checks the results from both sides: the
 * values the probe returns, and what the simulation recorded about pool, debug output and
 * registry. The probe's state lives in the context from ProbeCreate, or in registry values that
 * outlast a call, so the steps within a test depend on their order. Time moves only when a test
 * advances the simulated clock, and pool or registry failures are injected by tag or by call.
 */
#include "km_surface_probe.h"

#include <sim/clock.h>
#include <sim/debug_output.h>
#include <sim/dispatcher.h>
#include <sim/pool.h>
#include <sim/registry.h>
#include <sim/registry_store.h>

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
    // The wait has to be queued before the clock moves. One that began after Advance would count
    // its 5 ms from the later time, and nothing here advances the clock again, so get() would
    // block.
    sim::AwaitWaiters(&context->idle, 1);
    sim::Advance(std::chrono::milliseconds(5));
    EXPECT_EQ(timedOut.get(), STATUS_TIMEOUT);
    std::thread completer([context] { ProbeComplete(context); });
    completer.join();
    // Joining the completer first means the event is already set. No one advances the clock for
    // these 1000 ms, so the wait can only end by success.
    EXPECT_EQ(ProbeWaitIdle(context, 1000), STATUS_SUCCESS);

    ProbeDestroy(context);
    EXPECT_EQ(sim::LeakReport(), "");
    const std::vector<sim::DebugLine> lines = sim::DebugLines();
    // A fatal check, because the lines below index the vector.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_THAT(lines[0].text, HasSubstr("ProbeCreate Probe (trace) at "));
    EXPECT_EQ(lines[1].text, "ProbeDestroy after 100 ticks of 10000000 Hz");
}

TEST(KernelSurface, CreateFailsCleanlyWithoutPool)
{
    sim::FailAllocationsWithTag(PROBE_POOLTAG);
    // Starts as a non-null value so that the check below proves ProbeCreate writes null on
    // failure.
    PPROBE_CONTEXT context = reinterpret_cast<PPROBE_CONTEXT>(1);
    EXPECT_EQ(ProbeCreate(&context), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(context, nullptr);
    EXPECT_EQ(sim::DebugLines().at(0).text, "ProbeCreate: no memory");
}

TEST(KernelSurface, SettingsKeptInTheDriverKeyComeBack)
{
    // Only the address matters: it serves as the key under which the simulation files the registry
    // path. There is no real DEVICE_OBJECT behind it to read fields from.
    static char physicalDevice;
    const auto pdo = reinterpret_cast<PDEVICE_OBJECT>(&physicalDevice);
    sim::SetDeviceRegistryPath(pdo, L"USB\\VID_0001&PID_0002\\1");
    UCHAR saved[500];
    UCHAR loaded[500];
    for (int i = 0; i < 500; ++i) {
        // The pattern wraps at 256, so saved[256] is 0 again. The 0xAA fill differs from it nearly
        // everywhere, so a load that copies nothing cannot pass.
        saved[i] = static_cast<UCHAR>(i);
        loaded[i] = 0xAA;
    }
    EXPECT_EQ(ProbeLoadSettings(pdo, loaded, sizeof loaded), STATUS_OBJECT_NAME_NOT_FOUND);
    ASSERT_EQ(ProbeSaveSettings(pdo, saved, sizeof saved), STATUS_SUCCESS);
    ASSERT_EQ(ProbeLoadSettings(pdo, loaded, sizeof loaded), STATUS_SUCCESS);
    EXPECT_EQ(std::vector<UCHAR>(loaded, loaded + 500), std::vector<UCHAR>(saved, saved + 500));

    // A value longer than the block does not fit the buffer and leaves the block alone.
    const std::wstring driverKey =
        sim::DeviceRegistryKeyPath(pdo, PLUGPLAY_REGKEY_DRIVER | PLUGPLAY_REGKEY_CURRENT_HWPROFILE);
    sim::WriteRegistryValue(driverKey, L"ProbeSettings", REG_BINARY, std::vector<uint8_t>(600, 1));
    EXPECT_EQ(ProbeLoadSettings(pdo, loaded, sizeof loaded), STATUS_BUFFER_OVERFLOW);
    // Still 0 from the successful load. The stored value is all ones, so even a partial copy would
    // show here as 1.
    EXPECT_EQ(loaded[0], 0);

    // The 600-byte value is still stored, so without this injected failure the load would return
    // STATUS_BUFFER_OVERFLOW again.
    sim::FailRegistryCalls(sim::RegistryCall::QueryValueKey, STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(ProbeLoadSettings(pdo, loaded, sizeof loaded), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(sim::LeakReport(), "");
}

TEST(KernelSurface, RegistryValuesRoundTrip)
{
    EXPECT_EQ(ProbeRegistryRoundTrip(L"Q57Probe", 48000), 48000u);
    const std::wstring key = L"\\Registry\\Machine\\Software\\Q57Probe";
    EXPECT_FALSE(sim::ReadRegistryValue(key, L"Text").has_value());
    const auto list = sim::ReadRegistryValue(key, L"List");
    ASSERT_TRUE(list.has_value());
    EXPECT_EQ(list->type, static_cast<uint32_t>(REG_MULTI_SZ));
    // Registry sizes are in bytes, and those of a string list include its terminators.
    EXPECT_EQ(list->data.size(), 5 * sizeof(WCHAR));
    EXPECT_EQ(ProbeRegistryRoundTrip(L"Q57Probe", 1), 0u) << "the key exists now";
}

} // namespace
