#include "USBdrv/engine/tests/EngineFixture.h"
#include "USBdrv/engine/tests/PrintedParamName.h"

#include <ostream>
#include <vector>

namespace {

constexpr uint32_t OUT = DRVDIR_OUTPUT;

std::vector<int32_t> Sum(const std::vector<int32_t>& a, const std::vector<int32_t>& b)
{
    std::vector<int32_t> sum(a.size());
    for (size_t i = 0; i < a.size(); ++i) {
        sum[i] = SaturatedAdd(a[i], b[i]);
    }
    return sum;
}

std::vector<int32_t> Silence(uint32_t frames)
{
    return std::vector<int32_t>(frames, 0);
}

class OutputMixerTest : public EngineTest
{
protected:
    // A stereo render ring on channels 0 and 1 holding `frames` frames.
    CRingBuffer* StereoSource(uint32_t frames)
    {
        CRingBuffer* ring = AttachRenderRing(0, 2);
        Push(ring, Interleave({Ramp(0, 0, frames), Ramp(1, 0, frames)}));
        return ring;
    }

    // ASIO output frames already past the pre-roll, channel c a constant;
    // after the ASIO output's enable, which empties the ring.
    void AsioFrames(uint32_t frames, const int32_t (&channels)[4])
    {
        PassAsioPreRoll();
        std::vector<int32_t> elements;
        for (uint32_t f = 0; f < frames; ++f) {
            elements.insert(elements.end(), channels, channels + 4);
        }
        Push(&m_engine.m_asioRing, elements);
    }

    // The port-mute toggle of the patch-bay.
    void MutePort(DrvClientKind port)
    {
        ChangeSettings(
            [port](DrvSetBlock& block) { block.links[LinkIndex(port, 0)].portMute = 1; });
    }

    void MarkPeaks()
    {
        for (int8_t& peak : m_status.outputPeaks) {
            peak = kUntouchedPeak;
        }
    }
};

TEST_F(OutputMixerTest, StereoRingIsCopiedToTheOutputsAndConsumedOnceAfterItsLastChannel)
{
    CRingBuffer* ring = StereoSource(150);
    Enable(MME, OUT, 0b0011);
    FillStaging(kUntouched);
    MarkPeaks();

    Mix(96);

    EXPECT_EQ(Ramp(0, 0, 96), HardwareOutput(0, 96));
    EXPECT_EQ(Ramp(1, 0, 96), HardwareOutput(1, 96));
    EXPECT_EQ(kUntouched, HardwareOutput(0, 97)[96]);
    EXPECT_EQ(300u - 192u, CRingBuffer::ReadAvailable(ring));
    EXPECT_EQ(1, m_status.outputPeaks[0]);
    EXPECT_EQ(2, m_status.outputPeaks[1]);
    EXPECT_EQ(kUntouchedPeak, m_status.outputPeaks[2]);
}

struct SumCase
{
    int32_t mme;
    int32_t asio;
    int32_t output;
};

void PrintTo(const SumCase& c, std::ostream* os)
{
    *os << c.mme << " + " << c.asio;
}

class HardwareSumTest : public OutputMixerTest, public ::testing::WithParamInterface<SumCase>
{
};

TEST_P(HardwareSumTest, FirstSourceIsCopiedAndTheNextAddedWithSaturation)
{
    const SumCase& c = GetParam();
    Push(AttachRenderRing(0, 2), Interleave({std::vector<int32_t>(96, c.mme), Silence(96)}));
    Enable(MME, OUT, 0b0001);
    Enable(ASIO, OUT, 0b0001);
    AsioFrames(96, {c.asio, 0, 0, 0});
    FillStaging(kUntouched);

    Mix(96);

    EXPECT_EQ(std::vector<int32_t>(96, c.output), HardwareOutput(0, 96));
    EXPECT_EQ(std::vector<int32_t>(96, kUntouched), HardwareOutput(1, 96));
    EXPECT_EQ(0u, CRingBuffer::ReadAvailable(&m_engine.m_asioRing));
}

INSTANTIATE_TEST_SUITE_P(Sums, HardwareSumTest,
                         ::testing::Values(SumCase{INT32_MAX, 1, INT32_MAX},
                                           SumCase{INT32_MIN, -1, INT32_MIN},
                                           SumCase{1000, -3000, -2000}, SumCase{0, 0, 0}),
                         PrintedParamName());

TEST_F(OutputMixerTest, MixCh34AddsTheVirtualChannelsToTheHardwareOutputs)
{
    CRingBuffer* front = StereoSource(96);
    CRingBuffer* back = AttachRenderRing(2, 2);
    Push(back, Interleave({Ramp(2, 0, 96), Ramp(3, 0, 96)}));
    Enable(MME, OUT, 0b1111);
    ChangeSettings([](DrvSetBlock& block) { block.mixCh34ToCh12 = 1; });
    MarkPeaks();

    Mix(96);

    EXPECT_EQ(Sum(Ramp(0, 0, 96), Ramp(2, 0, 96)), HardwareOutput(0, 96));
    EXPECT_EQ(Sum(Ramp(1, 0, 96), Ramp(3, 0, 96)), HardwareOutput(1, 96));
    // Each channel's peak is its output's after that channel's write.
    EXPECT_EQ(1, m_status.outputPeaks[0]);
    EXPECT_EQ(2, m_status.outputPeaks[1]);
    EXPECT_EQ(4, m_status.outputPeaks[2]);
    EXPECT_EQ(6, m_status.outputPeaks[3]);
    EXPECT_EQ(0u, CRingBuffer::ReadAvailable(front));
    EXPECT_EQ(0u, CRingBuffer::ReadAvailable(back));
}

TEST_F(OutputMixerTest, WithoutMixCh34TheVirtualChannelsReachNoOutput)
{
    StereoSource(96);
    CRingBuffer* back = AttachRenderRing(2, 2);
    Push(back, Interleave({Ramp(2, 0, 96), Ramp(3, 0, 96)}));
    Enable(MME, OUT, 0b1111);
    MarkPeaks();

    Mix(96);

    EXPECT_EQ(Ramp(0, 0, 96), HardwareOutput(0, 96));
    EXPECT_EQ(Ramp(1, 0, 96), HardwareOutput(1, 96));
    EXPECT_EQ(kUntouchedPeak, m_status.outputPeaks[2]);
    EXPECT_EQ(kUntouchedPeak, m_status.outputPeaks[3]);
    EXPECT_EQ(0u, CRingBuffer::ReadAvailable(back));
}

TEST_F(OutputMixerTest, AShortRenderRingPlaysSilenceAndKeepsItsSamples)
{
    CRingBuffer* ring = AttachRenderRing(0, 2);
    Push(ring, std::vector<int32_t>(2 * 96 - 1, 0x01000000));
    Enable(MME, OUT, 0b0011);
    FillStaging(kUntouched);

    Mix(96);

    EXPECT_EQ(Silence(96), HardwareOutput(0, 96));
    EXPECT_EQ(Silence(96), HardwareOutput(1, 96));
    EXPECT_EQ(2u * 96 - 1, CRingBuffer::ReadAvailable(ring));
}

TEST_F(OutputMixerTest, AWrapInsideAFrameGivesEachSampleToTheRegionItLiesIn)
{
    CRingBuffer* ring = AttachRenderRing(0, 3);
    // Four elements before the end: frame 1 is split after its first sample.
    PlaceEmpty(ring, kClientRingElements - 4);
    Push(ring, Interleave({Ramp(0, 0, 96), Ramp(1, 0, 96), Ramp(2, 0, 96)}));

    const KIRQL oldIrql = KeAcquireSpinLockRaiseToDpc(&m_engine.m_outputLock);
    for (uint32_t c = 0; c < 3; ++c) {
        const SampleRun run = m_engine.FetchSource(MME, c, 96);
        std::vector<int32_t> samples = Column(run.region1.address, run.region1.stride, run.count1);
        const std::vector<int32_t> second =
            Column(run.region2.address, run.region2.stride, run.count2);
        samples.insert(samples.end(), second.begin(), second.end());
        EXPECT_EQ(Ramp(c, 0, 96), samples) << "channel " << c;
    }
    KeReleaseSpinLock(&m_engine.m_outputLock, oldIrql);

    Enable(MME, OUT, 0b0111);
    Mix(96);
    EXPECT_EQ(Ramp(0, 0, 96), HardwareOutput(0, 96));
    EXPECT_EQ(Ramp(1, 0, 96), HardwareOutput(1, 96));
    EXPECT_EQ(0u, CRingBuffer::ReadAvailable(ring));
}

TEST_F(OutputMixerTest, ThePeakCoversTheWholePeriodWhenTheSourceWraps)
{
    CRingBuffer* ring = AttachRenderRing(0, 2);
    PlaceEmpty(ring, kClientRingElements - 100);
    std::vector<int32_t> left = Ramp(0, 0, 96);
    left[80] = INT32_MIN; // in the region after the wrap
    Push(ring, Interleave({left, Ramp(1, 0, 96)}));
    Enable(MME, OUT, 0b0001);

    Mix(96);

    EXPECT_EQ(left, HardwareOutput(0, 96));
    EXPECT_EQ(127, m_status.outputPeaks[0]);
}

TEST_F(OutputMixerTest, WithoutAStreamObjectThePeaksReadZero)
{
    StereoSource(96);
    Enable(MME, OUT, 0b0011);
    EndStreamsWithChannelsEnabled();
    MarkPeaks();

    Mix(96);

    EXPECT_EQ(Ramp(0, 0, 96), HardwareOutput(0, 96));
    EXPECT_EQ(0, m_status.outputPeaks[0]);
    EXPECT_EQ(0, m_status.outputPeaks[1]);
}

TEST_F(OutputMixerTest, TheFirstTriggerAfterAStartOnlyArmsTheMixer)
{
    CRingBuffer* ring = StereoSource(192);
    Enable(MME, OUT, 0b0011);
    // The enable started the streams.
    FillStaging(kUntouched);

    TriggerMix(96);
    EXPECT_EQ(std::vector<int32_t>(96, kUntouched), HardwareOutput(0, 96));
    EXPECT_EQ(2u * 192, CRingBuffer::ReadAvailable(ring));

    TriggerMix(96);
    EXPECT_EQ(Ramp(0, 0, 96), HardwareOutput(0, 96));
    EXPECT_EQ(2u * 96, CRingBuffer::ReadAvailable(ring));
}

TEST_F(OutputMixerTest, PortMuteSilencesTheOutputAndItsPeakButStillRoutes)
{
    StereoSource(96);
    Enable(MME, OUT, 0b0011);
    Cable(MME, 1, ASIO, 0);
    MutePort(MME);
    FillStaging(kUntouched);
    MarkPeaks();

    Mix(96);

    EXPECT_EQ(Ramp(0, 0, 96), HardwareOutput(0, 96));
    EXPECT_EQ(Silence(96), HardwareOutput(1, 96));
    EXPECT_EQ(1, m_status.outputPeaks[0]);
    EXPECT_EQ(0, m_status.outputPeaks[1]);
    EXPECT_EQ(Ramp(1, 0, 96), Contents(RoutingRing(ASIO, 0)));
}

TEST_F(OutputMixerTest, AMutedLaterSourceLeavesTheEarlierSourcesOnItsOutput)
{
    StereoSource(96);
    Enable(MME, OUT, 0b0001);
    Enable(ASIO, OUT, 0b0001);
    AsioFrames(96, {0x07000000, 0, 0, 0});
    Cable(ASIO, 0, MME, 0);
    MutePort(ASIO);

    Mix(96);

    EXPECT_EQ(Ramp(0, 0, 96), HardwareOutput(0, 96));
    EXPECT_EQ(std::vector<int32_t>(96, 0x07000000), Contents(RoutingRing(MME, 0)));
}

TEST_F(OutputMixerTest, SourcesRoutedToOneTargetAreSummedAndCommittedOnce)
{
    StereoSource(192);
    Enable(MME, OUT, 0b0011);
    Cable(MME, 0, MME, 2);
    Cable(MME, 1, MME, 2);
    CRingBuffer* target = RoutingRing(MME, 2);

    Mix(96);
    EXPECT_EQ(96u, target->m_writeIndex);
    EXPECT_EQ(Sum(Ramp(0, 0, 96), Ramp(1, 0, 96)), Contents(target));
    // Routed channels are still heard.
    EXPECT_EQ(Ramp(1, 0, 96), HardwareOutput(1, 96));

    Mix(96);
    EXPECT_EQ(192u, target->m_writeIndex);
    EXPECT_EQ(Sum(Ramp(0, 0, 192), Ramp(1, 0, 192)), Contents(target));
}

TEST_F(OutputMixerTest, RoutedSamplesKeepTheirOrderWhenSourceAndRingWrapApart)
{
    CRingBuffer* ring = AttachRenderRing(0, 2);
    PlaceEmpty(ring, kClientRingElements - 50); // the source wraps after 25 frames
    Push(ring, Interleave({Ramp(0, 0, 96), Ramp(1, 0, 96)}));
    Enable(MME, OUT, 0b0001);
    Cable(MME, 0, ASIO, 3);
    CRingBuffer* target = RoutingRing(ASIO, 3);
    PlaceEmpty(target, ENGINE_ROUTING_RING_ELEMENTS - 60); // the target after 60

    Mix(96);

    EXPECT_EQ(Ramp(0, 0, 96), Contents(target));
}

// A ring nobody drains fills up. The mixer must not move its read index
// under the input side, so it publishes nothing more and asks the consumer,
// once a period however many sources feed the ring; the consumer's next
// pass discards the stale contents and serves silence, and routing resumes.
TEST_F(OutputMixerTest, AFullRoutingRingIsDiscardedByItsConsumerNeverReadStale)
{
    StereoSource(3 * 96);
    Enable(MME, OUT, 0b0011);
    CRingBuffer* target = RoutingRing(ASIO, 0);
    Push(target, std::vector<int32_t>(ENGINE_ROUTING_RING_ELEMENTS, kUntouched));
    Cable(MME, 0, ASIO, 0);
    Cable(MME, 1, ASIO, 0);
    const uint32_t slot = LinkIndex(ASIO, 0);

    Mix(96);
    EXPECT_EQ(1u, m_engine.m_routeDiscardRequests[slot]);
    Mix(96);
    EXPECT_EQ(2u, m_engine.m_routeDiscardRequests[slot]);
    EXPECT_EQ(0u, m_engine.m_routeDiscardsDone[slot]) << "only the input side discards";
    EXPECT_EQ(std::vector<int32_t>(ENGINE_ROUTING_RING_ELEMENTS, kUntouched), Contents(target))
        << "nothing is added onto or published over a full ring";

    Enable(ASIO, DRVDIR_INPUT, 0b0001);
    const int32_t* asioInput = RegisterBuffer(ASIO, DRVDIR_INPUT, 0, 0, m_engine.m_latency, 1);
    PushInputFrames(0, m_engine.m_latency);
    Distribute();
    EXPECT_EQ(Silence(m_engine.m_latency), Column(asioInput, 1, m_engine.m_latency));
    EXPECT_EQ(0u, CRingBuffer::ReadAvailable(target));
    EXPECT_EQ(2u, m_engine.m_routeDiscardsDone[slot]);

    Mix(96);
    EXPECT_EQ(Sum(Ramp(0, 192, 96), Ramp(1, 192, 96)), Contents(target));
}

TEST_F(OutputMixerTest, RoutingToAPortWithoutRingsFeedsNothing)
{
    StereoSource(96);
    Enable(MME, OUT, 0b0001);
    Cable(MME, 0, MMEDOLBY, 1);

    Mix(96);

    EXPECT_EQ(Ramp(0, 0, 96), HardwareOutput(0, 96));
    for (CRingBuffer* ring : m_engine.m_routingRings) {
        if (ring != nullptr) {
            EXPECT_EQ(0u, CRingBuffer::ReadAvailable(ring));
        }
    }
}

} // namespace
