// Channel enables and the streams they start, the client tables, and the
// buffer-number and latency changes, at the simulated device.
#include "USBdrv/engine/tests/EngineFixture.h"

#include <sim/usb_device.h>

#include <algorithm>
#include <thread>

namespace {

constexpr DrvClientKind MME = DrvClientKind::MME;
constexpr DrvClientKind ASIO = DrvClientKind::ASIO;
constexpr uint32_t OUT = DRVDIR_OUTPUT;
constexpr uint32_t IN = DRVDIR_INPUT;

class ChannelTest : public EngineDeviceTest
{
protected:
    void SetUp() override
    {
        EngineDeviceTest::SetUp();
        ASSERT_EQ(STATUS_SUCCESS, Start());
    }

    bool Streaming() const
    {
        const sim::UsbAudioDeviceState device = sim::UsbAudioDeviceStateNow();
        return m_engine.StreamObjectExists() && device.pendingPlayback > 0 &&
               device.pendingCapture > 0;
    }
};

TEST_F(ChannelTest, FirstEnableSetsTheRateSelectsTheAlternatesAndStartsBothStreams)
{
    const size_t ratesBefore = RateRequests().size();
    m_engine.EnableChannel(MME, OUT, 0, 1);
    AdvanceMs(20);

    const std::vector<std::pair<USHORT, ULONG>> rates = RateRequests();
    ASSERT_EQ(ratesBefore + 2, rates.size());
    EXPECT_EQ((std::pair<USHORT, ULONG>{0x03, 44100}), rates[ratesBefore]);
    EXPECT_EQ((std::pair<USHORT, ULONG>{0x82, 44100}), rates[ratesBefore + 1]);
    const sim::UsbAudioDeviceState device = sim::UsbAudioDeviceStateNow();
    EXPECT_EQ(2, device.alternate[2]);
    EXPECT_EQ(2, device.alternate[3]);
    EXPECT_TRUE(Streaming());
    EXPECT_GT(device.outputFrames, 0u);
    EXPECT_EQ(1u, m_engine.IsChannelEnabled(MME, OUT, 0));

    // A second channel only sets its bit.
    m_engine.EnableChannel(ASIO, IN, 1, 1);
    EXPECT_EQ(ratesBefore + 2, RateRequests().size());
    EXPECT_EQ(1u, m_engine.IsChannelEnabled(ASIO, IN, 1));
    EXPECT_TRUE(Streaming());
}

TEST_F(ChannelTest, LastDisableLeavesTheStreamsRunningWithThePeaksCleared)
{
    m_engine.EnableChannel(MME, OUT, 0, 1);
    AdvanceMs(10);
    m_status.outputPeaks[0] = 99;
    m_status.inputPeaks[1] = 99;
    m_engine.EnableChannel(MME, OUT, 0, 0);

    EXPECT_EQ(0u, m_engine.AnyChannelEnabled());
    EXPECT_EQ(0, m_status.outputPeaks[0]);
    EXPECT_EQ(0, m_status.inputPeaks[1]);
    const uint64_t framesBefore = sim::UsbAudioDeviceStateNow().outputFrames;
    AdvanceMs(20);
    EXPECT_TRUE(Streaming());
    EXPECT_GT(sim::UsbAudioDeviceStateNow().outputFrames, framesBefore);
}

TEST_F(ChannelTest, AFailedStartClearsOnlyTheNewBit)
{
    m_engine.EnableChannel(ASIO, OUT, 0, 1);
    m_engine.SetStreaming(0);
    // The input pipe's reset fails, and with it the start.
    sim::FailUsbRequests(sim::UsbRequestKind::PipeRequest, USBD_STATUS_STALL_PID, 1);
    m_engine.EnableChannel(MME, OUT, 1, 1);

    EXPECT_FALSE(m_engine.StreamObjectExists());
    EXPECT_EQ(0u, m_engine.IsChannelEnabled(MME, OUT, 1));
    EXPECT_EQ(1u, m_engine.IsChannelEnabled(ASIO, OUT, 0));
}

TEST_F(ChannelTest, OutOfRangeIndicesChangeNothing)
{
    int32_t buffer[4] = {};
    m_engine.EnableChannel(static_cast<DrvClientKind>(4), OUT, 0, 1);
    m_engine.EnableChannel(MME, 2, 0, 1);
    m_engine.EnableChannel(MME, OUT, 4, 1);
    m_engine.SetClientBuffer(ASIO, IN, 0, 2, buffer, 1);
    m_engine.SetClientBuffer(ASIO, IN, 7, 0, buffer, 1);
    m_engine.SetClientRing(static_cast<DrvClientKind>(-1), OUT, 0, nullptr);
    EXPECT_EQ(0u, m_engine.AnyChannelEnabled());
    EXPECT_FALSE(m_engine.StreamObjectExists());
    for (const SampleRegion& entry : m_engine.m_clientBuffers) {
        EXPECT_EQ(nullptr, entry.address);
    }
}

TEST_F(ChannelTest, DisablingSilencesBothHalvesOfTheChannel)
{
    std::vector<int32_t> halves[2] = {std::vector<int32_t>(2 * 256, 7),
                                      std::vector<int32_t>(2 * 256, 7)};
    for (uint32_t half = 0; half < 2; ++half) {
        m_engine.SetClientBuffer(ASIO, IN, 1, half, halves[half].data(), 2);
    }
    m_engine.EnableChannel(ASIO, IN, 1, 1);
    m_engine.EnableChannel(ASIO, OUT, 0, 1);
    m_engine.EnableChannel(ASIO, IN, 1, 0);
    m_engine.SetClientBuffer(ASIO, IN, 1, 0, nullptr, 0);
    m_engine.SetClientBuffer(ASIO, IN, 1, 1, nullptr, 0);

    for (const std::vector<int32_t>& half : halves) {
        for (size_t i = 0; i < half.size(); ++i) {
            EXPECT_EQ(i % 2 == 0 ? 0 : 7, half[i]) << i;
        }
    }
}

TEST_F(ChannelTest, BufferNumberChangeWhileIdleIsOnlyStored)
{
    const size_t requestsBefore = sim::UsbControlLog().size();
    EXPECT_EQ(STATUS_SUCCESS, m_engine.SetBufferNumber(6));
    EXPECT_EQ(STATUS_INVALID_PARAMETER, m_engine.SetBufferNumber(11));
    EXPECT_EQ(STATUS_INVALID_PARAMETER, m_engine.SetBufferNumber(1));

    EXPECT_EQ(6u, m_status.bufferNumber);
    EXPECT_EQ(6u, m_engine.GetSettings()->bufferNumber);
    EXPECT_EQ(requestsBefore, sim::UsbControlLog().size());
    EXPECT_FALSE(m_engine.StreamObjectExists());
}

TEST_F(ChannelTest, BufferNumberChangeWhileStreamingRestartsWithTheNewNumber)
{
    m_engine.EnableChannel(MME, OUT, 0, 1);
    AdvanceMs(10);
    EXPECT_EQ(STATUS_SUCCESS, m_engine.SetBufferNumber(2));
    AdvanceMs(10);
    EXPECT_TRUE(Streaming());
    EXPECT_EQ(2u, m_engine.m_outTransfers);
    EXPECT_EQ(3u, m_engine.m_outPacketsPerUrb);
}

TEST_F(ChannelTest, LatencyOutsideItsRangeIsRefused)
{
    for (uint32_t frames : {0u, 16u, 31u, 1025u, 4096u}) {
        EXPECT_EQ(STATUS_INVALID_PARAMETER, m_engine.SetLatency(frames)) << frames;
    }
    EXPECT_EQ(256u, m_engine.GetLatency());
    EXPECT_FALSE(m_engine.StreamObjectExists());
    DrvSetBlock stored;
    EXPECT_FALSE(StoredBlock(&stored));
}

TEST_F(ChannelTest, LatencyChangeWhileStreamingRestartsAndSaves)
{
    m_engine.EnableChannel(MME, OUT, 0, 1);
    AdvanceMs(10);
    EXPECT_EQ(STATUS_SUCCESS, m_engine.SetLatency(32));
    AdvanceMs(10);
    EXPECT_TRUE(Streaming());
    EXPECT_EQ(32u, m_engine.GetLatency());
    EXPECT_EQ(32u, m_status.latency);
    EXPECT_EQ(AsioPreRollLimit(44100, 32), m_engine.m_preRollLimit);
    DrvSetBlock stored;
    ASSERT_TRUE(StoredBlock(&stored));
    EXPECT_EQ(32u, stored.latency);
}

// Halves laid out for one buffer size are never filled at another: a new
// size drops the ASIO host's entries, and the Windows audio's stay.
TEST_F(ChannelTest, ANewBufferSizeDropsTheAsioHalvesLaidOutForTheOld)
{
    std::vector<int32_t> memory(4 * 256, 7);
    m_engine.SetClientBuffer(ASIO, IN, 0, 0, memory.data(), 1);
    m_engine.SetClientBuffer(ASIO, OUT, 3, 1, memory.data() + 256, 1);
    m_engine.SetClientBuffer(MME, IN, 0, 0, memory.data() + 512, 2);
    m_engine.EnableChannel(ASIO, IN, 0, 1);

    EXPECT_EQ(STATUS_SUCCESS, m_engine.SetLatency(256)); // the size in force
    EXPECT_EQ(memory.data(), m_engine.m_clientBuffers[ClientBufferIndex(ASIO, IN, 0, 0)].address);
    EXPECT_EQ(STATUS_SUCCESS, m_engine.SetLatency(512));
    std::fill(memory.begin(), memory.end(), 7);
    AdvanceMs(30);

    for (const SampleRegion& entry : m_engine.m_clientBuffers) {
        const bool mme = &entry == &m_engine.m_clientBuffers[ClientBufferIndex(MME, IN, 0, 0)];
        EXPECT_EQ(mme ? memory.data() + 512 : nullptr, entry.address);
    }
    EXPECT_EQ(std::vector<int32_t>(512, 7),
              std::vector<int32_t>(memory.begin(), memory.begin() + 512));
}

TEST_F(ChannelTest, RateChangeWhileIdleStartsTheStreamsAtTheNewRate)
{
    EXPECT_EQ(STATUS_SUCCESS, m_engine.ChangeRate(48000, 0));
    AdvanceMs(10);
    EXPECT_TRUE(Streaming());
    EXPECT_EQ(48000u, m_status.sampleRate);
    EXPECT_EQ(48000u, sim::UsbAudioDeviceStateNow().captureRate);
    EXPECT_EQ(96u, m_engine.m_outFramesPerUrb);
    EXPECT_EQ(STATUS_INVALID_PARAMETER, m_engine.ChangeRate(22050, 0));
}

TEST_F(ChannelTest, StreamingOffStopsAndTheNextEnableStartsAgain)
{
    m_engine.EnableChannel(ASIO, OUT, 0, 1);
    m_engine.SetStreaming(0);
    EXPECT_FALSE(m_engine.StreamObjectExists());
    EXPECT_EQ(1u, m_engine.IsChannelEnabled(ASIO, OUT, 0));
    m_engine.EnableChannel(MME, IN, 0, 1);
    AdvanceMs(10);
    EXPECT_TRUE(Streaming());
}

// A direction whose transfers all failed keeps its stream object: a rate
// change must stop it before the start, or the start is refused.
TEST_F(ChannelTest, ARestartAfterOneDirectionDiedRunsBothAgain)
{
    m_engine.EnableChannel(MME, OUT, 0, 1);
    AdvanceMs(10);
    sim::FailUsbIsochPackets(0x82, USBD_STATUS_DEV_NOT_RESPONDING, 10);
    AdvanceMs(40);
    ASSERT_EQ(0u, sim::UsbAudioDeviceStateNow().pendingCapture);
    ASSERT_TRUE(m_engine.StreamObjectExists());

    EXPECT_EQ(STATUS_SUCCESS, m_engine.ChangeRate(48000, 0));
    AdvanceMs(10);
    EXPECT_TRUE(Streaming());
}

// A Windows render and capture pin reaching RUN together: one start.
TEST_F(ChannelTest, TwoClientsEnablingAtOnceStartTheStreamsOnce)
{
    const size_t ratesBefore = RateRequests().size();
    std::thread render([&] { m_engine.EnableChannel(MME, OUT, 0, 1); });
    std::thread capture([&] { m_engine.EnableChannel(MME, IN, 0, 1); });
    render.join();
    capture.join();
    AdvanceMs(10);

    EXPECT_EQ(ratesBefore + 2, RateRequests().size());
    EXPECT_EQ(1u, m_engine.IsChannelEnabled(MME, OUT, 0));
    EXPECT_EQ(1u, m_engine.IsChannelEnabled(MME, IN, 0));
    EXPECT_TRUE(Streaming());
}

TEST_F(ChannelTest, ALatencyChangeRacingAnEnableEndsStreamingAtTheNewLatency)
{
    std::thread panel([&] { EXPECT_EQ(STATUS_SUCCESS, m_engine.SetLatency(512)); });
    std::thread asio([&] { m_engine.EnableChannel(ASIO, OUT, 0, 1); });
    panel.join();
    asio.join();
    AdvanceMs(10);
    EXPECT_TRUE(Streaming());
    EXPECT_EQ(512u, m_engine.GetLatency());
}

} // namespace
