#include "USBdrv/engine/tests/EngineFixture.h"
#include "USBdrv/engine/tests/PrintedParamName.h"

#include <ostream>
#include <vector>

namespace {

constexpr uint32_t OUT = DRVDIR_OUTPUT;
constexpr uint32_t IN = DRVDIR_INPUT;

std::vector<int32_t> Zeros(uint32_t count)
{
    return std::vector<int32_t>(count, 0);
}

class InputDistributionTest : public EngineTest
{
protected:
    // A client input buffer of one period, stride 1.
    int32_t* ClientInput(DrvClientKind kind, uint32_t channel, uint32_t half = 0)
    {
        return RegisterBuffer(kind, IN, channel, half, m_engine.m_latency, 1);
    }

    std::vector<int32_t> Period(const int32_t* buffer, uint32_t stride = 1)
    {
        return Column(buffer, stride, m_engine.m_latency);
    }
};

TEST_F(InputDistributionTest, APeriodRunsOnceTheRingHoldsItAndConsumesExactlyIt)
{
    // 48000 Hz, buffer size 256: packets of 50 frames.
    Enable(ASIO, IN, 0b0001);
    const int32_t* buffer = ClientInput(ASIO, 0);

    uint32_t packets = 0;
    while (m_notified.empty() && packets < 10) {
        PushInputFrames(packets * 50, 50);
        ++packets;
        Distribute();
    }

    EXPECT_EQ(6u, packets);
    EXPECT_EQ(300u * 8 - 2048, CRingBuffer::ReadAvailable(&m_engine.m_inputRing));
    EXPECT_EQ(InputRamp(0, 0, 256), Period(buffer));
    EXPECT_EQ(1u, m_signalled.size());
}

TEST_F(InputDistributionTest, OnePacketOfThreePeriodsRunsThemAllFlippingTheHalves)
{
    // 96000 Hz, buffer size 32: one packet carries 96 frames.
    ASSERT_EQ(STATUS_SUCCESS, m_engine.SetLatency(32));
    Enable(ASIO, IN, 0b0001);
    const int32_t* half0 = ClientInput(ASIO, 0, 0);
    const int32_t* half1 = ClientInput(ASIO, 0, 1);
    PushInputFrames(0, 96);

    Distribute();

    ASSERT_EQ(3u, m_notified.size());
    ASSERT_EQ(3u, m_signalled.size());
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(i % 2, m_notified[i].reportedHalf) << "period " << i;
        EXPECT_EQ(i % 2, m_signalled[i].reportedHalf) << "period " << i;
        EXPECT_EQ(m_engine.m_pDrvDevice, m_notified[i].device);
        EXPECT_EQ(m_engine.m_pDrvDevice, m_signalled[i].device);
        // Both calls are made at dispatch level, inside the input lock.
        EXPECT_EQ(DISPATCH_LEVEL, m_notified[i].irql);
        EXPECT_EQ(1u, m_notified[i].locksHeld);
        EXPECT_EQ(1u, m_signalled[i].locksHeld);
    }
    // Periods 0 and 2 fill half 0, period 1 half 1.
    EXPECT_EQ(InputRamp(0, 64, 32), Period(half0));
    EXPECT_EQ(InputRamp(0, 32, 32), Period(half1));
    EXPECT_EQ(0u, CRingBuffer::ReadAvailable(&m_engine.m_inputRing));
}

// With the ASIO host waiting on its event, a packet of three short periods
// becomes three buffer switches: each period waits in the input ring until
// the host has answered the one before, so none is lost or overwritten.
TEST_F(InputDistributionTest, AWaitingHostGetsShortPeriodsOneAtATime)
{
    ASSERT_EQ(STATUS_SUCCESS, m_engine.SetLatency(32));
    m_asioEventSet = true;
    Enable(ASIO, IN, 0b0001);
    const int32_t* halves[2] = {ClientInput(ASIO, 0, 0), ClientInput(ASIO, 0, 1)};
    PushInputFrames(0, 96);

    Distribute();
    for (uint32_t period = 0; period < 3; ++period) {
        ASSERT_EQ(period + 1, m_signalled.size()) << "period " << period;
        EXPECT_EQ(period % 2, m_signalled.back().reportedHalf);
        EXPECT_EQ(InputRamp(0, period * 32, 32), Period(halves[period % 2]));
        EXPECT_EQ(32u * 8 * (2 - period), CRingBuffer::ReadAvailable(&m_engine.m_inputRing));
        EXPECT_EQ(96u - 32 * (2 - period), m_engine.m_asioPeriodEnd[period % 2]);
        Distribute(); // a later packet finds the host still busy
        EXPECT_EQ(period + 1, m_signalled.size());
        m_engine.ReleaseAsioPeriod();
    }
    EXPECT_EQ(3u, m_signalled.size());
    EXPECT_EQ(3u, m_notified.size());
}

struct HeldPeriodCase
{
    const char* name;
    bool disableAsio;      // the host stops instead of answering
    uint32_t queuedFrames; // frames behind the held period
    uint32_t periodsRun;   // by the next packet's distribution
};

void PrintTo(const HeldPeriodCase& c, std::ostream* os)
{
    *os << c.name;
}

class HeldPeriodTest : public InputDistributionTest,
                       public ::testing::WithParamInterface<HeldPeriodCase>
{
};

// A held period does not wait for a host that stopped, nor for one so slow
// that half the input ring piles up behind it: that host loses a switch.
TEST_P(HeldPeriodTest, RunsWhenTheHostCannotAnswer)
{
    const HeldPeriodCase& c = GetParam();
    m_asioEventSet = true;
    Enable(ASIO, IN, 0b0001);
    ClientInput(ASIO, 0, 0);
    ClientInput(ASIO, 0, 1);
    PushInputFrames(0, 256);
    Distribute();
    ASSERT_EQ(1u, m_signalled.size());
    if (c.disableAsio) {
        m_engine.EnableChannel(ASIO, IN, 0, 0);
    }
    PushInputFrames(256, c.queuedFrames);

    Distribute();

    EXPECT_EQ(1u + c.periodsRun, m_signalled.size());
}

INSTANTIATE_TEST_SUITE_P(Hosts, HeldPeriodTest,
                         ::testing::Values(HeldPeriodCase{"Busy", false, 256 * 3, 0},
                                           HeldPeriodCase{"Stopped", true, 256 * 3, 3},
                                           HeldPeriodCase{"FarBehind", false, 256 * 4, 1}),
                         [](const ::testing::TestParamInfo<HeldPeriodCase>& info) {
                             return info.param.name;
                         });

TEST_F(InputDistributionTest, WithoutCablesEveryClientGetsItsOwnInput)
{
    Enable(ASIO, IN, 0b1111);
    Enable(MME, IN, 0b0011);
    const int32_t* asio0 = ClientInput(ASIO, 0);
    const int32_t* asio2 = ClientInput(ASIO, 2);
    const int32_t* asio3 = ClientInput(ASIO, 3);
    // ASIO input 1 is enabled without a buffer and is skipped.
    const int32_t* capture = RegisterCaptureBuffer(0, m_engine.m_latency);
    PushInputFrames(0, 256);

    Distribute();

    EXPECT_EQ(InputRamp(0, 0, 256), Period(asio0));
    EXPECT_EQ(Zeros(256), Period(asio2));
    EXPECT_EQ(Zeros(256), Period(asio3));
    EXPECT_EQ(InputRamp(0, 0, 256), Period(capture, 2));
    EXPECT_EQ(InputRamp(1, 0, 256), Period(capture + 1, 2));
    EXPECT_EQ(1u, m_notified.size());
}

TEST_F(InputDistributionTest, CabledOutputsReplaceTheInputWithTheirSaturatedSum)
{
    ASSERT_EQ(STATUS_SUCCESS, m_engine.SetLatency(64));
    CRingBuffer* render = AttachRenderRing(0, 2);
    std::vector<int32_t> left = Ramp(0, 0, 96);
    left[3] = INT32_MAX;
    Push(render, Interleave({left, Ramp(1, 0, 96)}));
    Enable(MME, OUT, 0b0011);
    Cable(MME, 0, ASIO, 2);
    Cable(MME, 1, ASIO, 2);
    Enable(ASIO, IN, 0b0100);
    const int32_t* asio2 = ClientInput(ASIO, 2);
    Mix(96);
    PushInputFrames(0, 64);

    Distribute();

    std::vector<int32_t> expected(64);
    for (uint32_t f = 0; f < 64; ++f) {
        expected[f] = SaturatedAdd(left[f], Sample(1, f));
    }
    EXPECT_EQ(INT32_MAX, expected[3]);
    EXPECT_EQ(expected, Period(asio2));
    // The rest of the routed transfer waits for the next period.
    CRingBuffer* routed = RoutingRing(ASIO, 2);
    EXPECT_EQ(32u, CRingBuffer::ReadAvailable(routed));
}

TEST_F(InputDistributionTest, AShortRoutingRingLeavesTheRestOfThePeriodSilent)
{
    ASSERT_EQ(STATUS_SUCCESS, m_engine.SetLatency(128));
    Push(AttachRenderRing(0, 2), Interleave({Ramp(0, 0, 96), Ramp(1, 0, 96)}));
    Enable(MME, OUT, 0b0001);
    Cable(MME, 0, MME, 1);
    Enable(MME, IN, 0b0010);
    const int32_t* mme1 = ClientInput(MME, 1);
    Mix(96);
    PushInputFrames(0, 128);

    Distribute();

    std::vector<int32_t> expected = Ramp(0, 0, 96);
    expected.resize(128, 0);
    EXPECT_EQ(expected, Period(mme1));
    CRingBuffer* routed = RoutingRing(MME, 1);
    EXPECT_EQ(0u, CRingBuffer::ReadAvailable(routed));
    // Consumed slots are cleared behind the reader.
    EXPECT_EQ(Zeros(96), std::vector<int32_t>(reinterpret_cast<int32_t*>(routed->m_buffer),
                                              reinterpret_cast<int32_t*>(routed->m_buffer) + 96));
}

struct ClearCase
{
    const char* name;
    uint32_t startIndex; // where the ring's indices stand before the period
    uint32_t held;       // elements the ring holds before the mixer runs
    uint32_t taken;      // by the input side's pass
};

void PrintTo(const ClearCase& c, std::ostream* os)
{
    *os << c.held << " held from index " << c.startIndex;
}

class RoutedStorageTest : public InputDistributionTest,
                          public ::testing::WithParamInterface<ClearCase>
{
};

// Whatever the input side takes out of a routing ring, by a read or by a
// discard, leaves zeros behind in both regions of the take.
TEST_P(RoutedStorageTest, WhatTheConsumerTakesIsLeftZeroedAcrossTheWrap)
{
    const ClearCase& c = GetParam();
    Push(AttachRenderRing(0, 2), Interleave({Ramp(0, 0, 96), Ramp(1, 0, 96)}));
    Enable(MME, OUT, 0b0001);
    Cable(MME, 0, MME, 1);
    Enable(MME, IN, 0b0010);
    ClientInput(MME, 1);
    CRingBuffer* routed = RoutingRing(MME, 1);
    PlaceEmpty(routed, c.startIndex);
    Push(routed, std::vector<int32_t>(c.held, kUntouched));
    Mix(96);
    PushInputFrames(0, m_engine.m_latency);

    Distribute();

    EXPECT_EQ(0u, CRingBuffer::ReadAvailable(routed));
    const uint32_t taken = (routed->m_readIndex - c.startIndex) & routed->m_indexMask;
    EXPECT_EQ(c.taken, taken);
    const int32_t* slots = reinterpret_cast<const int32_t*>(routed->m_buffer);
    std::vector<int32_t> takenSlots;
    for (uint32_t i = 0; i < taken; ++i) {
        takenSlots.push_back(slots[(c.startIndex + i) & routed->m_slotMask]);
    }
    EXPECT_EQ(Zeros(taken), takenSlots);
}

INSTANTIATE_TEST_SUITE_P(
    Takes, RoutedStorageTest,
    ::testing::Values(ClearCase{"ReadWrapsAfter40", ENGINE_ROUTING_RING_ELEMENTS - 40, 96, 96 + 96},
                      ClearCase{"DiscardOfAFullRingWrapsHalfway", ENGINE_ROUTING_RING_ELEMENTS / 2,
                                ENGINE_ROUTING_RING_ELEMENTS, ENGINE_ROUTING_RING_ELEMENTS}),
    [](const ::testing::TestParamInfo<ClearCase>& info) { return info.param.name; });

// The consumer records each discard it made: one request empties the ring
// once, and what the mixer routes afterwards reaches the client.
TEST_F(InputDistributionTest, ADiscardIsMadeOnceAndLaterRoutedSamplesArrive)
{
    Push(AttachRenderRing(0, 2), Interleave({Ramp(0, 0, 192), Ramp(1, 0, 192)}));
    Enable(MME, OUT, 0b0011);
    Cable(MME, 0, MME, 1);
    Enable(MME, IN, 0b0010);
    const int32_t* mme1 = ClientInput(MME, 1);
    CRingBuffer* routed = RoutingRing(MME, 1);
    Push(routed, std::vector<int32_t>(ENGINE_ROUTING_RING_ELEMENTS, kUntouched));
    const uint32_t slot = LinkIndex(MME, 1);

    Mix(96);
    PushInputFrames(0, m_engine.m_latency);
    Distribute();
    EXPECT_EQ(Zeros(m_engine.m_latency), Period(mme1));
    EXPECT_EQ(m_engine.m_routeDiscardRequests[slot], m_engine.m_routeDiscardsDone[slot]);

    Mix(96);
    PushInputFrames(m_engine.m_latency, m_engine.m_latency);
    Distribute();
    std::vector<int32_t> expected = Ramp(0, 96, 96);
    expected.resize(m_engine.m_latency, 0);
    EXPECT_EQ(expected, Period(mme1));
}

struct InputCableCase
{
    uint32_t jack;
    DrvClientKind targetKind;
    uint32_t targetJack;
    uint32_t hardwareInput;
};

void PrintTo(const InputCableCase& c, std::ostream* os)
{
    *os << "INPUT " << c.jack << " to " << (c.targetKind == ASIO ? "ASIO " : "MME ")
        << c.targetJack;
}

class InputCableTest : public InputDistributionTest,
                       public ::testing::WithParamInterface<InputCableCase>
{
};

TEST_P(InputCableTest, AHardwareJackCabledToAClientInputBringsItsInput)
{
    const InputCableCase& c = GetParam();
    Cable(INPUT, c.jack, c.targetKind, c.targetJack);
    Enable(c.targetKind, IN, 1u << c.targetJack);
    const int32_t* buffer = ClientInput(c.targetKind, c.targetJack);
    PushInputFrames(0, 256);

    Distribute();

    EXPECT_EQ(InputRamp(c.hardwareInput, 0, 256), Period(buffer));
}

INSTANTIATE_TEST_SUITE_P(
    Cables, InputCableTest,
    ::testing::Values(InputCableCase{1, MME, 0, 1}, InputCableCase{0, MME, 0, 0},
                      InputCableCase{1, MME, 1, 1}, InputCableCase{1, ASIO, 0, 1},
                      InputCableCase{2, ASIO, 3, 0}, InputCableCase{3, MME, 2, 1}),
    PrintedParamName());

TEST_F(InputDistributionTest, EachClientFollowsItsOwnRecord)
{
    Cable(INPUT, 1, ASIO, 0);
    Enable(ASIO, IN, 0b0001);
    Enable(MME, IN, 0b0001);
    const int32_t* asio0 = ClientInput(ASIO, 0);
    const int32_t* mme0 = ClientInput(MME, 0);
    PushInputFrames(0, 256);

    Distribute();

    EXPECT_EQ(InputRamp(1, 0, 256), Period(asio0));
    EXPECT_EQ(InputRamp(0, 0, 256), Period(mme0));
}

class StrayInputSourceTest : public InputDistributionTest,
                             public ::testing::WithParamInterface<int32_t>
{
};

TEST_P(StrayInputSourceTest, ASourceOutsideTheHardwareInputsAddsNothing)
{
    // ApplySettings copies the caller's block over m_settings before it
    // rewrites the input sources: for that moment the input side reads the
    // source the caller sent. No call leaves one there, so the test writes it.
    PatchLink& record = m_engine.m_settings.links[LinkIndex(ASIO, 0)];
    record.linkCount = 1;
    record.inputSource = GetParam();
    Enable(ASIO, IN, 0b0001);
    const int32_t* asio0 = ClientInput(ASIO, 0);
    PushInputFrames(0, 256);

    Distribute();

    EXPECT_EQ(Zeros(256), Period(asio0));
}

INSTANTIATE_TEST_SUITE_P(Sources, StrayInputSourceTest,
                         ::testing::Values(-1, 2, 3, 1000, INT32_MAX, INT32_MIN),
                         PrintedParamName{"InputSource"});

TEST_F(InputDistributionTest, ASubdevicesCaptureBufferGoesIntoItsCaptureRing)
{
    ASSERT_EQ(STATUS_SUCCESS, m_engine.SetLatency(64));
    Push(AttachRenderRing(0, 2), Interleave({Ramp(0, 0, 96), Ramp(1, 0, 96)}));
    Enable(MME, OUT, 0b0001);
    Cable(MME, 0, MME, 3);
    Mix(96);
    // Subdevice 1: channels 2 and 3 interleaved in one buffer.
    Enable(MME, IN, 0b1100);
    RegisterCaptureBuffer(1, m_engine.m_latency);
    CRingBuffer* ring = AttachCaptureRing(1, 2);
    PushInputFrames(0, 64);

    Distribute();

    EXPECT_EQ(Interleave({Zeros(64), Ramp(0, 0, 64)}), Contents(ring));
}

TEST_F(InputDistributionTest, ACaptureRingWithoutRoomStoresWhatFits)
{
    Enable(MME, IN, 0b0011);
    RegisterBuffer(MME, IN, 0, 0, m_engine.m_latency, 2);
    CRingBuffer* ring = AttachCaptureRing(0, 2);
    Push(ring, std::vector<int32_t>(kClientRingElements - 10, 0));
    PushInputFrames(0, 256);

    Distribute();

    EXPECT_EQ(0u, CRingBuffer::WriteAvailable(ring));
    EXPECT_EQ(1u, m_notified.size());
}

TEST_F(InputDistributionTest, InputPeaksCoverTheWholePeriodAcrossTheWrap)
{
    ASSERT_EQ(STATUS_SUCCESS, m_engine.SetLatency(64));
    Enable(ASIO, IN, 0b0001);
    const int32_t* asio0 = ClientInput(ASIO, 0);
    PlaceEmpty(&m_engine.m_inputRing, ENGINE_INPUT_RING_BYTES - 8 * 10);
    std::vector<int32_t> input0 = InputRamp(0, 0, 64);
    std::vector<int32_t> input1 = InputRamp(1, 0, 64);
    input0[50] = INT32_MIN; // after the wrap
    input1[5] = 0x30000000; // before it
    PushInput(Interleave({input0, input1}));

    Distribute();

    EXPECT_EQ(input0, Period(asio0));
    EXPECT_EQ(127, m_status.inputPeaks[0]);
    EXPECT_EQ(0x30, m_status.inputPeaks[1]);
}

TEST_F(InputDistributionTest, WithoutAStreamObjectTheInputPeaksReadZero)
{
    Enable(ASIO, IN, 0b0001);
    EndStreamsWithChannelsEnabled();
    m_status.inputPeaks[0] = kUntouchedPeak;
    m_status.inputPeaks[1] = kUntouchedPeak;
    const int32_t* asio0 = ClientInput(ASIO, 0);
    PushInputFrames(0, 256);

    Distribute();

    EXPECT_EQ(InputRamp(0, 0, 256), Period(asio0));
    EXPECT_EQ(0, m_status.inputPeaks[0]);
    EXPECT_EQ(0, m_status.inputPeaks[1]);
}

class ClientWrittenLatencyTest : public InputDistributionTest,
                                 public ::testing::WithParamInterface<uint32_t>
{
};

TEST_P(ClientWrittenLatencyTest, ThePeriodIsTheEnginesLatency)
{
    ASSERT_EQ(STATUS_SUCCESS, m_engine.SetLatency(32));
    m_status.latency = GetParam();
    Enable(ASIO, IN, 0b0001);
    const int32_t* asio0 = ClientInput(ASIO, 0);
    PushInputFrames(0, 40);

    Distribute();

    EXPECT_EQ(1u, m_notified.size());
    EXPECT_EQ(InputRamp(0, 0, 32), Period(asio0));
    EXPECT_EQ(8u * 8, CRingBuffer::ReadAvailable(&m_engine.m_inputRing));
}

INSTANTIATE_TEST_SUITE_P(Values, ClientWrittenLatencyTest,
                         ::testing::Values(0u, 1u, 5000u, 0xFFFFFFFFu),
                         PrintedParamName{"StatusLatency"});

TEST_F(InputDistributionTest, WithoutCallOutsThePeriodsStillRun)
{
    UseCallOuts(nullptr);
    Enable(ASIO, IN, 0b0001);
    const int32_t* asio0 = ClientInput(ASIO, 0);
    PushInputFrames(0, 256);

    Distribute();

    EXPECT_EQ(InputRamp(0, 0, 256), Period(asio0));
    EXPECT_EQ(0u, m_status.asioHalf);

    PushInputFrames(256, 256);
    Distribute();
    EXPECT_EQ(1u, m_status.asioHalf);
    EXPECT_EQ(0u, CRingBuffer::ReadAvailable(&m_engine.m_inputRing));
}

} // namespace
