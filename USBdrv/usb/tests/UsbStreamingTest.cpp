// The engine's isochronous streams on the simulated device in virtual
// time: transfer sizes and the 44.1 kHz cadence at the device, the wire
// format both ways, loopback, start, stop and restart with transfers in
// flight, and the device's faults.
#include "USBdrv/engine/tests/EngineRig.h"
#include "USBdrv/usb/UsbStream.h"

#include "case_name.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <numeric>
#include <thread>

namespace {

constexpr DrvClientKind MME = DrvClientKind::MME;
constexpr DrvClientKind ASIO = DrvClientKind::ASIO;

class UsbStreamingTest : public testing::Test
{
protected:
    void Open(uint32_t rate, uint32_t latency, uint32_t bufferNumber)
    {
        ASSERT_EQ(STATUS_SUCCESS, m_rig.Open(rate, latency, bufferNumber));
    }
    void Start() { ASSERT_EQ(STATUS_SUCCESS, m_rig.StartStreaming()); }

    // Frames of each output transfer the device took, in order.
    std::vector<ULONG> OutputTransferFrames() const
    {
        std::vector<ULONG> frames;
        for (const std::vector<ULONG>& packets : sim::UsbPlaybackPacketLengths()) {
            const ULONG bytes = std::accumulate(packets.begin(), packets.end(), 0ul);
            frames.push_back(bytes / (DRV_HARDWARE_CHANNELS * m_engine.m_playbackBytes));
        }
        return frames;
    }

    CEngineRig m_rig;
    CUsbCommon& m_engine = m_rig.m_engine;
};

struct TimingCase
{
    const char* name;
    uint32_t rate;
    uint32_t bufferNumber;
    uint32_t packetsPerUrb;
    uint32_t framesPerUrb;
    uint32_t inFramesPerPacket;
    uint32_t inPacketBytes;
    uint32_t outPacketBytes;
    uint32_t captureBits;
};
Q57_PRINT_CASE_AS_NAME(TimingCase)

class UsbTimingTest : public UsbStreamingTest, public testing::WithParamInterface<TimingCase>
{
};

TEST_P(UsbTimingTest, TransfersHaveThePacketsAndSizesOfTheRate)
{
    const TimingCase& c = GetParam();
    Open(c.rate, 256, c.bufferNumber);
    Start();
    EXPECT_EQ(c.packetsPerUrb, m_engine.m_outPacketsPerUrb);
    EXPECT_EQ(c.framesPerUrb, m_engine.m_outFramesPerUrb);
    EXPECT_EQ(c.inFramesPerPacket, m_engine.m_inFramesPerPacket);
    EXPECT_EQ(c.inPacketBytes, m_engine.m_inPacketBytes);
    EXPECT_EQ(c.captureBits, m_rig.m_status.captureBits);
    EXPECT_EQ(c.captureBits / 8, m_engine.m_captureBytes);

    CEngineRig::AdvanceMs(50);
    const sim::UsbAudioDeviceState state = sim::UsbAudioDeviceStateNow();
    EXPECT_EQ(c.captureBits == 16 ? 1 : 2, state.alternate[2]);
    EXPECT_EQ(2, state.alternate[3]);
    EXPECT_EQ(c.rate, state.clockRate);
    EXPECT_EQ(USB_STREAM_TRANSFERS, CEngineRig::DeviceQueued(true));
    EXPECT_EQ(c.bufferNumber, CEngineRig::DeviceQueued(false));
    const std::vector<std::vector<ULONG>> transfers = sim::UsbPlaybackPacketLengths();
    ASSERT_FALSE(transfers.empty());
    EXPECT_THAT(transfers.front(), testing::Each(c.outPacketBytes));
    EXPECT_EQ(c.packetsPerUrb, transfers.front().size());
}

INSTANTIATE_TEST_SUITE_P(
    Rates, UsbTimingTest,
    testing::Values(TimingCase{"rate44100buffers4", 44100, 4, 2, 88, 48, 288, 264, 24},
                    TimingCase{"rate44100buffers2", 44100, 2, 3, 132, 48, 288, 264, 24},
                    TimingCase{"rate48000buffers3", 48000, 3, 2, 96, 50, 300, 288, 24},
                    TimingCase{"rate48000buffers2", 48000, 2, 3, 144, 50, 300, 288, 24},
                    TimingCase{"rate96000buffers4", 96000, 4, 2, 192, 98, 392, 576, 16},
                    TimingCase{"rate96000buffers10", 96000, 10, 2, 192, 98, 392, 576, 16}),
    sim::CaseName());

struct CadenceCase
{
    const char* name;
    uint32_t bufferNumber;
    uint32_t baseFrames;
    std::vector<uint32_t> extraCompletions; // counted from 1
    uint32_t transfersPerThreeSeconds;
};
Q57_PRINT_CASE_AS_NAME(CadenceCase)

class UsbCadenceTest : public UsbStreamingTest, public testing::WithParamInterface<CadenceCase>
{
};

TEST_P(UsbCadenceTest, TheExtraFrameRidesOnTheRightCompletionsAndTheDeviceGetsTheRate)
{
    const CadenceCase& c = GetParam();
    Open(44100, 256, c.bufferNumber);
    Start();
    CEngineRig::AdvanceMs(3200);
    const std::vector<ULONG> frames = OutputTransferFrames();
    ASSERT_GT(frames.size(), c.bufferNumber + c.transfersPerThreeSeconds);

    // The first transfers go out as created; completion k refills the
    // transfer that goes out bufferNumber + k - 1 transfers later.
    for (uint32_t t = 0; t < c.bufferNumber; ++t) {
        EXPECT_EQ(c.baseFrames, frames[t]);
    }
    const uint32_t lastChecked = c.extraCompletions.back();
    for (uint32_t k = 1; k <= lastChecked; ++k) {
        const bool extra = std::find(c.extraCompletions.begin(), c.extraCompletions.end(), k) !=
                           c.extraCompletions.end();
        EXPECT_EQ(c.baseFrames + (extra ? 1 : 0), frames[c.bufferNumber + k - 1])
            << "completion " << k;
    }
    // Three seconds of transfers from the first completion carry 3 x 44100.
    const auto first = frames.begin() + c.bufferNumber;
    EXPECT_EQ(3u * 44100, std::accumulate(first, first + c.transfersPerThreeSeconds, 0ul));
}

INSTANTIATE_TEST_SUITE_P(BufferNumbers, UsbCadenceTest,
                         testing::Values(CadenceCase{"buffers4", 4, 88, {5, 10, 15, 20}, 1500},
                                         CadenceCase{
                                             "buffers2", 2, 132, {4, 7, 10, 14, 17, 20}, 1000}),
                         sim::CaseName());

struct WireCase
{
    const char* name;
    uint32_t rate;
    int32_t sent;     // at the device
    int32_t received; // in the engine
};
Q57_PRINT_CASE_AS_NAME(WireCase)

class UsbWireTest : public UsbStreamingTest, public testing::WithParamInterface<WireCase>
{
};

TEST_P(UsbWireTest, InputSamplesArriveAsTheTopBytesOfTheirElement)
{
    const WireCase& c = GetParam();
    Open(c.rate, 32, 4);
    int32_t* half0 = m_rig.RegisterBuffer(ASIO, DRVDIR_INPUT, 0, 0, 32, 1);
    int32_t* right = m_rig.RegisterBuffer(ASIO, DRVDIR_INPUT, 1, 0, 32, 1);
    m_rig.Enable(ASIO, DRVDIR_INPUT, 0b11);
    sim::FeedUsbInputFrames(std::vector<int32_t>(2 * 2000, c.sent));
    Start();
    CEngineRig::AdvanceMs(3);
    EXPECT_EQ(c.received, half0[0]);
    EXPECT_EQ(c.received, right[31]);
}

TEST_P(UsbWireTest, OutputSamplesLeaveAsTheirTopBytes)
{
    const WireCase& c = GetParam();
    Open(c.rate, 256, 4);
    if (c.rate == 96000) {
        // No call puts 16-bit playback in force (every rate plays 24 bits),
        // but the device offers the alternate and the packing serves it:
        // set by hand before the first enable computes the timing.
        m_rig.m_engine.m_playbackBits = 16;
    }
    CRingBuffer* ring = m_rig.AttachRenderRing(0, 2);
    const std::vector<int32_t> samples(2 * 2000, c.sent);
    CRingBuffer::Write(ring, samples.data(), static_cast<uint32_t>(samples.size()));
    m_rig.Enable(MME, DRVDIR_OUTPUT, 0b11);
    Start();
    CEngineRig::AdvanceMs(12);
    const std::vector<int32_t> recorded = sim::RecordedUsbOutput();
    EXPECT_THAT(recorded, testing::Contains(c.received));
    EXPECT_THAT(recorded, testing::Not(testing::Contains(c.sent)));
}

INSTANTIATE_TEST_SUITE_P(Widths, UsbWireTest,
                         testing::Values(WireCase{"bits24", 48000, 0x11223344, 0x11223300},
                                         WireCase{"bits16", 96000, 0x11223344, 0x11220000}),
                         sim::CaseName());

TEST_F(UsbStreamingTest, LoopbackReturnsKnownOutputSamplesInAnInputPeriodAfterTheDelay)
{
    constexpr uint32_t kDelay = 300;
    constexpr uint32_t kLatency = 64;
    Open(48000, kLatency, 4);
    CRingBuffer* render = m_rig.AttachRenderRing(0, 2);
    std::vector<int32_t> ramp;
    for (int32_t f = 1; f <= 2000; ++f) {
        ramp.push_back(f << 8);
        ramp.push_back(-(f << 8));
    }
    CRingBuffer::Write(render, ramp.data(), static_cast<uint32_t>(ramp.size()));
    m_rig.Enable(MME, DRVDIR_OUTPUT, 0b11);
    CRingBuffer* capture = m_rig.AttachCaptureRing(0, 2);
    m_rig.RegisterCaptureBuffer(0, kLatency);
    m_rig.Enable(MME, DRVDIR_INPUT, 0b11);
    sim::FeedUsbInputFromOutput(kDelay);
    Start();
    CEngineRig::AdvanceMs(60);

    std::vector<int32_t> captured(CRingBuffer::ReadAvailable(capture));
    CRingBuffer::Read(capture, captured.data(), static_cast<uint32_t>(captured.size()));
    const auto start = std::find(captured.begin(), captured.end(), ramp[0]);
    ASSERT_NE(captured.end(), start);
    // Nothing came back before the device's delay had passed.
    EXPECT_GE(static_cast<size_t>(start - captured.begin()), 2u * kDelay);
    const size_t whole = std::min<size_t>(captured.end() - start, 2 * 1000);
    ASSERT_GE(whole, 2u * kLatency);
    EXPECT_TRUE(std::equal(start, start + whole, ramp.begin()));
}

TEST_F(UsbStreamingTest, StopWithTransfersInFlightEndsBothStreamsAndARestartRunsAgain)
{
    Open(48000, 256, 4);
    for (int round = 0; round < 3; ++round) {
        Start();
        CEngineRig::AdvanceMs(20);
        EXPECT_EQ(1, m_engine.m_streaming);
        EXPECT_EQ(10, m_rig.Pending(DRVDIR_INPUT));
        EXPECT_EQ(4, m_rig.Pending(DRVDIR_OUTPUT));
        const uint64_t before = sim::UsbAudioDeviceStateNow().inputFrames;
        CEngineRig::AdvanceMs(10);
        EXPECT_GT(sim::UsbAudioDeviceStateNow().inputFrames, before);

        EXPECT_EQ(STATUS_SUCCESS, m_engine.StopStreams());
        EXPECT_EQ(nullptr, m_engine.m_inputStream);
        EXPECT_EQ(nullptr, m_engine.m_outputStream);
        EXPECT_FALSE(m_engine.StreamObjectExists());
        EXPECT_EQ(0, m_engine.m_streaming);
        EXPECT_EQ(0u, CEngineRig::DeviceQueued(true));
        EXPECT_EQ(0u, CEngineRig::DeviceQueued(false));
        EXPECT_EQ(STATUS_SUCCESS, m_engine.SelectZeroBandwidth());
    }
}

TEST_F(UsbStreamingTest, AStartWhileAStreamExistsIsRefused)
{
    Open(48000, 256, 4);
    Start();
    EXPECT_EQ(STATUS_INVALID_PARAMETER, m_engine.StartStreams());
    EXPECT_EQ(STATUS_INVALID_PARAMETER, m_engine.SelectStreamingAlternates());
    EXPECT_EQ(STATUS_INVALID_PARAMETER, m_engine.SelectZeroBandwidth());
}

TEST_F(UsbStreamingTest, ASecondStopWaitsUntilTheRunningStopHasEnded)
{
    Open(48000, 256, 4);
    Start();
    CEngineRig::AdvanceMs(10);
    // A stop in progress, as StopStreams holds it.
    ASSERT_EQ(0, InterlockedCompareExchange(&m_engine.m_stopGuard, 1, 0));
    KeWaitForSingleObject(&m_engine.m_stopLock, Executive, KernelMode, FALSE, NULL);

    std::atomic<bool> returned{false};
    NTSTATUS second = STATUS_SUCCESS;
    std::thread other([&] {
        second = m_engine.StopStreams();
        returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(returned);

    // The first stop ends.
    StopStream(&m_engine, DRVDIR_OUTPUT);
    StopStream(&m_engine, DRVDIR_INPUT);
    InterlockedExchange(&m_engine.m_stopGuard, 0);
    KeSetEvent(&m_engine.m_stopLock, IO_NO_INCREMENT, FALSE);
    other.join();
    EXPECT_EQ(STATUS_PENDING, second);
    EXPECT_EQ(nullptr, m_engine.m_inputStream);
}

TEST_F(UsbStreamingTest, TransientPacketErrorsKeepEveryTransferInFlight)
{
    Open(48000, 256, 4);
    Start();
    CEngineRig::AdvanceMs(5);
    sim::FailUsbIsochPackets(0x82, USBD_STATUS_CRC, 40);
    sim::FailUsbIsochPackets(0x03, USBD_STATUS_CRC, 40);
    CEngineRig::AdvanceMs(100);
    EXPECT_EQ(10, m_rig.Pending(DRVDIR_INPUT));
    EXPECT_EQ(4, m_rig.Pending(DRVDIR_OUTPUT));
    EXPECT_EQ(10u, CEngineRig::DeviceQueued(true));
    EXPECT_EQ(4u, CEngineRig::DeviceQueued(false));
    EXPECT_EQ(1, m_engine.m_streaming);
}

TEST_F(UsbStreamingTest, EmptyInputPacketsAppendNothingAndKeepTheRing)
{
    Open(48000, 1024, 4);
    Start();
    CEngineRig::AdvanceMs(10);
    const uint32_t held = CRingBuffer::ReadAvailable(&m_engine.m_inputRing);
    ASSERT_GT(held, 0u);
    sim::SendEmptyUsbInputPackets(3);
    CEngineRig::AdvanceMs(3);
    EXPECT_GE(CRingBuffer::ReadAvailable(&m_engine.m_inputRing), held);
}

struct EndCase
{
    const char* name;
    void (*inject)();
    bool inputEnds;
    bool outputEnds;
};
Q57_PRINT_CASE_AS_NAME(EndCase)

class UsbStreamEndTest : public UsbStreamingTest, public testing::WithParamInterface<EndCase>
{
};

TEST_P(UsbStreamEndTest, TheDeviceEndingAStreamLeavesACleanStop)
{
    const EndCase& c = GetParam();
    Open(48000, 256, 4);
    Start();
    CEngineRig::AdvanceMs(5);
    c.inject();
    CEngineRig::AdvanceMs(30);
    EXPECT_EQ(c.inputEnds ? 0 : 10, m_rig.Pending(DRVDIR_INPUT));
    EXPECT_EQ(c.outputEnds ? 0 : 4, m_rig.Pending(DRVDIR_OUTPUT));
    if (c.inputEnds && c.outputEnds) {
        EXPECT_EQ(0, m_engine.m_streaming);
    }
    EXPECT_EQ(STATUS_SUCCESS, m_engine.StopStreams());
    EXPECT_FALSE(StreamRecordsExist(&m_engine));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, UsbStreamEndTest,
    testing::Values(
        EndCase{"unplugged", [] { sim::UnplugUsbAudioDevice(); }, true, true},
        EndCase{"captureNotResponding",
                [] { sim::FailUsbIsochPackets(0x82, USBD_STATUS_DEV_NOT_RESPONDING, 20); }, true,
                false},
        EndCase{"playbackNotResponding",
                [] { sim::FailUsbIsochPackets(0x03, USBD_STATUS_DEV_NOT_RESPONDING, 20); }, false,
                true}),
    sim::CaseName());

struct StartFaultCase
{
    const char* name;
    sim::UsbRequestKind kind;
    uint32_t count;
};
Q57_PRINT_CASE_AS_NAME(StartFaultCase)

class UsbStartFaultTest : public UsbStreamingTest,
                          public testing::WithParamInterface<StartFaultCase>
{
};

TEST_P(UsbStartFaultTest, AStartRefusedInEitherDirectionFailsAndLeavesNothingRunning)
{
    const StartFaultCase& c = GetParam();
    Open(48000, 256, 4);
    sim::FailUsbRequests(c.kind, USBD_STATUS_INSUFFICIENT_RESOURCES, c.count);
    EXPECT_FALSE(NT_SUCCESS(m_rig.StartStreaming()));
    EXPECT_EQ(nullptr, m_engine.m_inputStream);
    EXPECT_EQ(nullptr, m_engine.m_outputStream);
    EXPECT_EQ(0, m_engine.m_streaming);
    CEngineRig::AdvanceMs(10);
    EXPECT_EQ(0u, CEngineRig::DeviceQueued(true));
    EXPECT_EQ(0u, CEngineRig::DeviceQueued(false));
    sim::ClearUsbFaults();
    // A later start finds everything as before.
    Start();
    CEngineRig::AdvanceMs(5);
    EXPECT_EQ(10, m_rig.Pending(DRVDIR_INPUT));
}

INSTANTIATE_TEST_SUITE_P(
    Requests, UsbStartFaultTest,
    testing::Values(StartFaultCase{"firstCaptureTransfer", sim::UsbRequestKind::IsochIn, 1},
                    StartFaultCase{"firstPlaybackTransfer", sim::UsbRequestKind::IsochOut, 1},
                    StartFaultCase{"pipeReset", sim::UsbRequestKind::PipeRequest, 1}),
    sim::CaseName());

} // namespace
