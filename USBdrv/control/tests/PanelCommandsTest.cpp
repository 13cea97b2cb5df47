// The panel's commands: the latency's range and the active-client rule,
// settings blocks named by address (probed, captured, written back).

#include "USBdrv/control/tests/ControlClient.h"

#include "case_name.h"

#include <cstring>

namespace {

constexpr int kMme = 0;

struct LatencyCase
{
    const char* name;
    uint32_t latency;
    bool accepted;
};
Q57_PRINT_CASE_AS_NAME(LatencyCase)

class SetLatencyTest : public ControlTest, public ::testing::WithParamInterface<LatencyCase>
{
};

TEST_P(SetLatencyTest, AcceptsThirtyTwoToTenTwentyFourOnly)
{
    CControlClient& panel = NewClient("panel");
    const uint32_t before = ctltest::Latency();
    DrvCommand record = CControlClient::Command(DRVCLASS_PANEL, DRVCMD_PANEL_SET_LATENCY);
    record.latency = GetParam().latency;
    const Reply reply = panel.Send(&record);
    EXPECT_EQ(reply.ok != FALSE, GetParam().accepted);
    EXPECT_EQ(ctltest::Latency(), GetParam().accepted ? GetParam().latency : before);
    if (!GetParam().accepted) {
        EXPECT_EQ(reply.error, static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }

    DrvCommand read = CControlClient::Command(DRVCLASS_PANEL, DRVCMD_PANEL_GET_LATENCY);
    ASSERT_TRUE(panel.Send(&read).ok);
    EXPECT_EQ(read.latency, ctltest::Latency());
}

INSTANTIATE_TEST_SUITE_P(Latencies, SetLatencyTest,
                         ::testing::Values(LatencyCase{"thirtyOne", 31, false},
                                           LatencyCase{"thirtyTwo", 32, true},
                                           LatencyCase{"tenTwentyFour", 1024, true},
                                           LatencyCase{"tenTwentyFive", 1025, false},
                                           LatencyCase{"zero", 0, false},
                                           LatencyCase{"huge", 0xFFFFFFFF, false}),
                         sim::CaseName());

TEST_F(ControlTest, LatencyWithAnEnabledChannelNeedsForce)
{
    CControlClient& panel = NewClient("panel");
    ctltest::EnableChannel(kMme, 0, 0, true);
    const uint32_t before = ctltest::Latency();
    DrvCommand record = CControlClient::Command(DRVCLASS_PANEL, DRVCMD_PANEL_SET_LATENCY);
    record.latency = before == 512 ? 128 : 512;
    EXPECT_FALSE(panel.Send(&record).ok);
    EXPECT_EQ(ctltest::Latency(), before);

    DrvCommand active = CControlClient::Command(DRVCLASS_PANEL, DRVCMD_PANEL_GET_ACTIVE_CLIENT);
    ASSERT_TRUE(panel.Send(&active).ok);
    EXPECT_EQ(active.activeClient, 1u); // MME + 1

    record.force = 1;
    EXPECT_TRUE(panel.Send(&record).ok);
    EXPECT_EQ(ctltest::Latency(), record.latency);
    EXPECT_TRUE(ctltest::StreamsRunning());
    ctltest::EnableChannel(kMme, 0, 0, false);
}

struct BadAddressCase
{
    const char* name;
    uint32_t command;
};
Q57_PRINT_CASE_AS_NAME(BadAddressCase)

class BadSettingsAddressTest : public ControlTest,
                               public ::testing::WithParamInterface<BadAddressCase>
{
};

// The kernel's own status block, the null page and a misaligned address.
TEST_P(BadSettingsAddressTest, FaultsAndAppliesNothing)
{
    CControlClient& panel = NewClient("panel");
    DrvSetBlock before;
    ctltest::EngineSettings(&before);
    static uint32_t misaligned[130];
    const uint64_t addresses[] = {reinterpret_cast<uint64_t>(ctltest::KernelStatusBlock()), 0x10,
                                  reinterpret_cast<uint64_t>(misaligned) + 1};
    for (uint64_t address : addresses) {
        DrvCommand record = CControlClient::Command(DRVCLASS_PANEL, GetParam().command);
        record.settingsAddress = address;
        const Reply reply = panel.Send(&record);
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.error, static_cast<DWORD>(ERROR_NOACCESS));
    }
    DrvSetBlock after;
    ctltest::EngineSettings(&after);
    // A read refreshes the revision bytes; nothing else may change.
    EXPECT_EQ(std::memcmp(&before, &after, offsetof(DrvSetBlock, revisionLetter)), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, BadSettingsAddressTest,
    ::testing::Values(BadAddressCase{"get", DRVCMD_PANEL_GET_SETTINGS},
                      BadAddressCase{"set", DRVCMD_PANEL_SET_SETTINGS},
                      BadAddressCase{"setAndSave", DRVCMD_PANEL_SET_SETTINGS_AND_SAVE}),
    sim::CaseName());

TEST_F(ControlTest, SettingsRoundTripAndARefusedRateIsWrittenBack)
{
    CControlClient& panel = NewClient("panel");
    DrvSetBlock block = {};
    DrvCommand get = CControlClient::Command(DRVCLASS_PANEL, DRVCMD_PANEL_GET_SETTINGS);
    get.settingsAddress = reinterpret_cast<uint64_t>(&block);
    ASSERT_TRUE(panel.Send(&get).ok);
    EXPECT_EQ(block.sampleRate, ctltest::SampleRate());

    const uint32_t rateInForce = block.sampleRate;
    block.sampleRate = 22050;
    block.mixCh34ToCh12 = 1;
    block.links[6].targetPort = 7; // forced into range in the driver's copy only
    DrvCommand set = CControlClient::Command(DRVCLASS_PANEL, DRVCMD_PANEL_SET_SETTINGS);
    set.settingsAddress = reinterpret_cast<uint64_t>(&block);
    ASSERT_TRUE(panel.Send(&set).ok);
    EXPECT_EQ(block.sampleRate, rateInForce);
    EXPECT_EQ(block.links[6].targetPort, 7);

    DrvSetBlock engine;
    ctltest::EngineSettings(&engine);
    EXPECT_EQ(engine.sampleRate, rateInForce);
    EXPECT_EQ(engine.mixCh34ToCh12, 1u);
    EXPECT_EQ(engine.links[6].targetPort, 0);
}

TEST_F(ControlTest, ASupportedRateFromTheBlockTakesEffect)
{
    CControlClient& panel = NewClient("panel");
    DrvSetBlock block;
    ctltest::EngineSettings(&block);
    block.sampleRate = block.sampleRate == 48000 ? 44100 : 48000;
    DrvCommand set = CControlClient::Command(DRVCLASS_PANEL, DRVCMD_PANEL_SET_SETTINGS_AND_SAVE);
    set.settingsAddress = reinterpret_cast<uint64_t>(&block);
    ASSERT_TRUE(panel.Send(&set).ok);
    EXPECT_EQ(ctltest::SampleRate(), block.sampleRate);
}

} // namespace
