#include "USBdrv/engine/tests/EngineFixture.h"
#include "USBdrv/engine/tests/PrintedParamName.h"

#include <algorithm>
#include <ostream>
#include <vector>

namespace {

constexpr uint32_t OUT = DRVDIR_OUTPUT;
constexpr uint32_t IN = DRVDIR_INPUT;

struct PreRollCase
{
    uint32_t sampleRate;
    uint32_t latency;
    uint32_t limit;
};

void PrintTo(const PreRollCase& c, std::ostream* os)
{
    *os << c.sampleRate << " Hz, " << c.latency << " frames";
}

class AsioPreRollLimitTest : public ::testing::TestWithParam<PreRollCase>
{
};

TEST_P(AsioPreRollLimitTest, GrowsWithTheRateAndAtTheShortestBuffer)
{
    const PreRollCase& c = GetParam();
    EXPECT_EQ(c.limit, AsioPreRollLimit(c.sampleRate, c.latency));
}

INSTANTIATE_TEST_SUITE_P(Rates, AsioPreRollLimitTest,
                         ::testing::Values(PreRollCase{44100, 256, 0}, PreRollCase{48000, 256, 1},
                                           PreRollCase{96000, 1024, 2}, PreRollCase{44100, 32, 1},
                                           PreRollCase{48000, 32, 2}, PreRollCase{96000, 32, 3},
                                           PreRollCase{48000, 64, 1}, PreRollCase{22050, 256, 3},
                                           PreRollCase{22050, 32, 3}),
                         PrintedParamName());

class AsioOutputTest : public EngineTest
{
protected:
    // The host's output buffer of channel c, half h, holding a ramp.
    void HostBuffer(uint32_t channel, uint32_t half)
    {
        int32_t* buffer = RegisterBuffer(ASIO, OUT, channel, half, m_engine.m_latency, 1);
        const std::vector<int32_t> ramp =
            Ramp(channel, half * m_engine.m_latency, m_engine.m_latency);
        std::copy(ramp.begin(), ramp.end(), buffer);
    }

    // Channel c of the ASIO ring's contents.
    std::vector<int32_t> RingChannel(uint32_t channel)
    {
        const std::vector<int32_t> elements = Contents(&m_engine.m_asioRing);
        return Column(elements.data() + channel, ENGINE_ASIO_RING_CHANNELS,
                      static_cast<uint32_t>(elements.size() / ENGINE_ASIO_RING_CHANNELS));
    }
};

// The first buffer after the enable plays AsioOutputLead frames after the
// end of the period it answers, on the frame clock of the transfers.
TEST_F(AsioOutputTest, TheFirstBufferIsPlacedOnTheFrameClock)
{
    ASSERT_EQ(AsioPreRollLimit(48000, 256), m_engine.m_preRollLimit);
    const uint32_t lead = AsioOutputLead(48000, 256, m_engine.m_outTransfers);
    Enable(ASIO, OUT, 0b0001);
    HostBuffer(0, 0);
    HostBuffer(0, 1);
    m_engine.m_asioPeriodEnd[0] = 5000;
    m_engine.m_outputFrames = 5000 + lead - 100; // the next transfer plays 100 frames early

    EXPECT_EQ(STATUS_SUCCESS, m_engine.PushAsioOutput(0, 1));
    EXPECT_EQ(m_engine.m_preRollLimit + 1, m_engine.m_preRollCounter);
    EXPECT_EQ(4u * (100 + 256), CRingBuffer::ReadAvailable(&m_engine.m_asioRing));
    Mix(96);
    EXPECT_EQ(std::vector<int32_t>(96, 0), HardwareOutput(0, 96));
    Mix(96);
    std::vector<int32_t> expected(4, 0);
    const std::vector<int32_t> ramp = Ramp(0, 0, 92);
    expected.insert(expected.end(), ramp.begin(), ramp.end());
    EXPECT_EQ(expected, HardwareOutput(0, 96));

    // Later buffers follow without a gap.
    EXPECT_EQ(STATUS_SUCCESS, m_engine.PushAsioOutput(1, 1));
    Mix(96);
    EXPECT_EQ(Ramp(0, 92, 96), HardwareOutput(0, 96));
    EXPECT_EQ(4u * (100 + 512 - 288), CRingBuffer::ReadAvailable(&m_engine.m_asioRing));
}

TEST_F(AsioOutputTest, ALateFirstBufferLosesTheFramesAlreadyDue)
{
    const uint32_t lead = AsioOutputLead(48000, 256, m_engine.m_outTransfers);
    Enable(ASIO, OUT, 0b0001);
    HostBuffer(0, 1);
    m_engine.m_asioPeriodEnd[1] = 0xFFFFFF00; // the frame clock wraps meanwhile
    m_engine.m_outputFrames = 0xFFFFFF00 + lead + 10;

    EXPECT_EQ(STATUS_SUCCESS, m_engine.PushAsioOutput(1, 1));

    EXPECT_EQ(Ramp(0, 256 + 10, 246), RingChannel(0));
}

// The arming completion after a start mixes nothing, but the frames it
// carries still pass the ring's place on the clock.
TEST_F(AsioOutputTest, TheArmingCompletionPassesItsFramesOfTheRing)
{
    Enable(ASIO, OUT, 0b0001);
    PassAsioPreRoll();
    HostBuffer(0, 0);
    EXPECT_EQ(STATUS_SUCCESS, m_engine.PushAsioOutput(0, 1));
    m_engine.m_mixStart = 0;

    TriggerMix(96);
    Mix(96);

    EXPECT_EQ(Ramp(0, 96, 96), HardwareOutput(0, 96));
}

TEST_F(AsioOutputTest, AnUnderrunPlaysSilenceWithoutRestartingThePreRoll)
{
    Enable(ASIO, OUT, 0b0001);
    PassAsioPreRoll();
    const uint32_t passed = m_engine.m_preRollCounter;
    ASSERT_GT(passed, m_engine.m_preRollLimit);
    Push(&m_engine.m_asioRing, std::vector<int32_t>(4 * 95, 0x01000000));

    Mix(96);

    EXPECT_EQ(std::vector<int32_t>(96, 0), HardwareOutput(0, 96));
    EXPECT_EQ(4u * 95, CRingBuffer::ReadAvailable(&m_engine.m_asioRing));
    EXPECT_EQ(passed, m_engine.m_preRollCounter);
}

TEST_F(AsioOutputTest, AHostThatHasNotStartedOnlyRaisesThePreRoll)
{
    Enable(ASIO, OUT, 0b0001);
    HostBuffer(0, 0);

    EXPECT_EQ(STATUS_SUCCESS, m_engine.PushAsioOutput(0, 0));

    EXPECT_EQ(1u, m_engine.m_preRollCounter);
    EXPECT_EQ(0u, CRingBuffer::ReadAvailable(&m_engine.m_asioRing));
}

TEST_F(AsioOutputTest, WithoutEnabledOutputsNothingChanges)
{
    Enable(ASIO, IN, 0b0001);
    HostBuffer(0, 0);

    EXPECT_EQ(STATUS_SUCCESS, m_engine.PushAsioOutput(0, 1));

    EXPECT_EQ(0u, m_engine.m_preRollCounter);
    EXPECT_EQ(0u, CRingBuffer::ReadAvailable(&m_engine.m_asioRing));
}

TEST_F(AsioOutputTest, AHalfOutsideTheTableChangesNothing)
{
    Enable(ASIO, OUT, 0b0001);
    HostBuffer(0, 0);

    EXPECT_EQ(STATUS_SUCCESS, m_engine.PushAsioOutput(2, 1));
    EXPECT_EQ(STATUS_SUCCESS, m_engine.PushAsioOutput(0xFFFFFFFF, 1));

    EXPECT_EQ(0u, m_engine.m_preRollCounter);
    EXPECT_EQ(0u, CRingBuffer::ReadAvailable(&m_engine.m_asioRing));
}

TEST_F(AsioOutputTest, EachChannelGoesIntoItsOwnSlotOfTheInterleavedRing)
{
    Enable(ASIO, OUT, 0b1010);
    PassAsioPreRoll();
    HostBuffer(1, 1);
    HostBuffer(3, 1);
    // A write that wraps at the ring's end.
    PlaceEmpty(&m_engine.m_asioRing, ENGINE_ASIO_RING_ELEMENTS - 4 * 10);

    EXPECT_EQ(STATUS_SUCCESS, m_engine.PushAsioOutput(1, 1));

    EXPECT_EQ(std::vector<int32_t>(256, 0), RingChannel(0));
    EXPECT_EQ(Ramp(1, 256, 256), RingChannel(1));
    EXPECT_EQ(std::vector<int32_t>(256, 0), RingChannel(2));
    EXPECT_EQ(Ramp(3, 256, 256), RingChannel(3));
    EXPECT_EQ(0u, m_engine.m_asioRing.m_writerBusy);
}

TEST_F(AsioOutputTest, MixCh34CopiesAllFourChannels)
{
    Enable(ASIO, OUT, 0b0001);
    PassAsioPreRoll();
    ChangeSettings([](DrvSetBlock& block) { block.mixCh34ToCh12 = 1; });
    for (uint32_t c = 0; c < ENGINE_ASIO_RING_CHANNELS; ++c) {
        HostBuffer(c, 0);
    }

    EXPECT_EQ(STATUS_SUCCESS, m_engine.PushAsioOutput(0, 1));

    for (uint32_t c = 0; c < ENGINE_ASIO_RING_CHANNELS; ++c) {
        EXPECT_EQ(Ramp(c, 0, 256), RingChannel(c)) << "channel " << c;
    }
}

struct SkipCase
{
    const char* name;
    uint32_t elementsInRing; // before the command; the rest of the storage is stale
    bool channel0Registered;
};

void PrintTo(const SkipCase& c, std::ostream* os)
{
    *os << c.elementsInRing << " elements held, channel 0 "
        << (c.channel0Registered ? "with" : "without") << " a buffer";
}

class AsioSkippedChannelTest : public AsioOutputTest, public ::testing::WithParamInterface<SkipCase>
{
};

TEST_P(AsioSkippedChannelTest, ASkippedChannelPlaysSilenceNotStaleStorage)
{
    const SkipCase& c = GetParam();
    // The enable empties the ring and zeroes its storage: the stale samples come after it.
    Enable(ASIO, OUT, 0b0011);
    PassAsioPreRoll();
    Push(&m_engine.m_asioRing, std::vector<int32_t>(ENGINE_ASIO_RING_ELEMENTS, kUntouched));
    CRingBuffer::Flush(&m_engine.m_asioRing);
    Push(&m_engine.m_asioRing, std::vector<int32_t>(c.elementsInRing, kUntouched));
    if (c.channel0Registered) {
        HostBuffer(0, 0);
    }
    HostBuffer(1, 0);

    EXPECT_EQ(STATUS_SUCCESS, m_engine.PushAsioOutput(0, 1));

    EXPECT_EQ(4u * 256, CRingBuffer::ReadAvailable(&m_engine.m_asioRing));
    EXPECT_EQ(std::vector<int32_t>(256, 0), RingChannel(0));
    EXPECT_EQ(Ramp(1, 0, 256), RingChannel(1));
    EXPECT_EQ(std::vector<int32_t>(256, 0), RingChannel(2));
}

INSTANTIATE_TEST_SUITE_P(Skips, AsioSkippedChannelTest,
                         ::testing::Values(SkipCase{"NoBuffer", 0, false}),
                         [](const ::testing::TestParamInfo<SkipCase>& info) {
                             return info.param.name;
                         });

// A ring without room for a buffer starts again from that buffer, placed
// on the clock like the first: no channel of it is lost.
TEST_F(AsioOutputTest, AFullRingStartsAgainFromTheBufferThatFoundItFull)
{
    const uint32_t lead = AsioOutputLead(48000, 256, m_engine.m_outTransfers);
    Enable(ASIO, OUT, 0b0011);
    PassAsioPreRoll();
    Push(&m_engine.m_asioRing, std::vector<int32_t>(ENGINE_ASIO_RING_ELEMENTS - 4 * 256 + 4, 1));
    HostBuffer(0, 0);
    HostBuffer(1, 0);
    m_engine.m_outputFrames = lead - 8; // the period ended at frame 0

    EXPECT_EQ(STATUS_SUCCESS, m_engine.PushAsioOutput(0, 1));

    for (uint32_t c = 0; c < 2; ++c) {
        std::vector<int32_t> expected(8, 0);
        const std::vector<int32_t> ramp = Ramp(c, 0, 256);
        expected.insert(expected.end(), ramp.begin(), ramp.end());
        EXPECT_EQ(expected, RingChannel(c)) << "channel " << c;
    }
}

TEST_F(AsioOutputTest, TheBufferLengthIsTheEnginesNotTheClientWritableStatus)
{
    Enable(ASIO, OUT, 0b0001);
    PassAsioPreRoll();
    HostBuffer(0, 0);
    m_status.latency = 100000;

    EXPECT_EQ(STATUS_SUCCESS, m_engine.PushAsioOutput(0, 1));

    EXPECT_EQ(Ramp(0, 0, 256), RingChannel(0));
}

struct RunningCase
{
    uint32_t outputMask;
    uint32_t inputMask;
    uint32_t periodCounter;
    uint32_t running;
};

void PrintTo(const RunningCase& c, std::ostream* os)
{
    *os << "masks " << c.outputMask << "/" << c.inputMask << ", periodCounter " << c.periodCounter;
}

class AsioRunningTest : public EngineTest, public ::testing::WithParamInterface<RunningCase>
{
};

TEST_P(AsioRunningTest, FollowsTheAsioMasksWhileTheHostKeepsSwitching)
{
    const RunningCase& c = GetParam();
    Enable(ASIO, OUT, c.outputMask);
    Enable(ASIO, IN, c.inputMask);
    Enable(MME, OUT, 0b1111);
    m_status.periodCounter = c.periodCounter;
    EXPECT_EQ(c.running, m_engine.IsAsioStreamRunning());
}

INSTANTIATE_TEST_SUITE_P(Masks, AsioRunningTest,
                         ::testing::Values(RunningCase{0, 0b1000, 0, 1},
                                           RunningCase{0, 0b1000, 10, 0},
                                           RunningCase{0b0001, 0, 9, 1}, RunningCase{0, 0, 0, 0},
                                           RunningCase{0b0001, 0b0001, 0xFFFFFFFF, 0}),
                         PrintedParamName());

TEST_F(AsioOutputTest, WithoutAStatusBlockNoAsioStreamRuns)
{
    Enable(ASIO, IN, 0b0001);
    // No call takes the status block from an initialised engine; the test
    // does, to show that an enabled channel alone reports no stream.
    m_engine.m_pDrvStatus = nullptr;
    EXPECT_EQ(0u, m_engine.IsAsioStreamRunning());
    m_engine.m_pDrvStatus = &m_status;
}

} // namespace
