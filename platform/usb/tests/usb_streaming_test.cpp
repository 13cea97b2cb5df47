// The bus's isochronous path: the device's cadence at each rate, its wire
// format both ways, loopback, WAV files, packet faults, cancellation,
// unplugging while streaming, the completion context, resubmission on the
// frame schedule in both clock modes, and end-of-test checks.
#include "usb_bus_fixture.h"

#include "case_name.h"

#include <sim/dpc.h>
#include <sim/machine.h>

#include <gmock/gmock.h>

#include <mutex>

namespace usbtest {
namespace {

using testing::HasSubstr;

constexpr ULONG kInputPacketBytes = 600; // room for 98 frames of 2 x 3 bytes

// Every test starts with the device configured and picks its streams through Capture (endpoint
// 0x82, interface 2) or Playback (endpoint 0x03, interface 3). Both set the rate before they
// select the alternate setting whose pipe they return. Tests that leave the device plugged in go
// back to alternate 0 at the end, because a selected alternate counts as a leftover in the
// machine's problem list.
class UsbStreaming : public UsbBusTest
{
protected:
    void SetUp() override
    {
        UsbBusTest::SetUp();
        Configure();
    }
    USBD_PIPE_HANDLE Capture(ULONG rate, UCHAR alternate)
    {
        EXPECT_EQ(SetRate(0x82, rate), STATUS_SUCCESS);
        return SelectAlternate(2, alternate);
    }
    USBD_PIPE_HANDLE Playback(ULONG rate, UCHAR alternate)
    {
        EXPECT_EQ(SetRate(0x03, rate), STATUS_SUCCESS);
        return SelectAlternate(3, alternate);
    }
    // Packet lengths of every input completion, in order.
    std::vector<ULONG> m_lengths;
    // Completion routines run on another thread than the test body, so both sides take this lock
    // around m_lengths.
    std::mutex m_lengthsLock;
    std::function<void(CTransfer&)> RecordLengths()
    {
        return [this](CTransfer& t) {
            std::lock_guard<std::mutex> lock(m_lengthsLock);
            m_lengths.push_back(t.Urb()->UrbIsochronousTransfer.IsoPacket[0].Length);
        };
    }
};

// One rate with the alternate setting that carries it. bytesPerSample must agree with the
// alternate, since the test divides packet lengths by it to get frames.
struct CadenceCase
{
    const char* name;
    ULONG rate;
    UCHAR alternate;
    ULONG bytesPerSample;
};
Q57_PRINT_CASE_AS_NAME(CadenceCase)

class UsbCadence : public UsbStreaming, public testing::WithParamInterface<CadenceCase>
{
};

TEST_P(UsbCadence, OneSimulatedSecondCarriesExactlyTheRate)
{
    const CadenceCase& c = GetParam();
    USBD_PIPE_HANDLE pipe = Capture(c.rate, c.alternate);
    ASSERT_NE(pipe, nullptr);
    auto transfers = Stream(pipe, true, 10, 1, kInputPacketBytes, RecordLengths());
    // A packet completes when its frame ends, the first one at 2 ms and then one each millisecond.
    // After 1002 ms there are 1001 completions, enough for the 1000 that are checked.
    AdvanceMs(1002); // the first packet runs in the next frame
    StopStreaming(transfers);
    std::vector<ULONG> lengths;
    {
        std::lock_guard<std::mutex> lock(m_lengthsLock);
        // Stopping may add further entries, so just the first 1000 packets, one second of sound,
        // are taken.
        lengths.assign(m_lengths.begin(), m_lengths.begin() + 1000);
    }
    ULONG frames = 0;
    for (size_t i = 0; i < lengths.size(); ++i) {
        const ULONG packetFrames = lengths[i] / (2 * c.bytesPerSample);
        frames += packetFrames;
        // 44100 Hz does not divide into whole frames per millisecond, so nine packets of 44 frames
        // are followed by one of 45: 9 * 44 + 45 = 441 frames in 10 ms, which is 44100 in a
        // second. The other rates divide evenly, 48 or 96 frames in each packet.
        const ULONG expected = c.rate == 44100 ? (i % 10 == 9 ? 45 : 44) : c.rate / 1000;
        ASSERT_EQ(packetFrames, expected) << "packet " << i;
    }
    EXPECT_EQ(frames, c.rate);
    // Alternate 0 has no pipe to return, hence the null handle.
    EXPECT_EQ(SelectAlternate(2, 0), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Rates, UsbCadence,
                         testing::Values(CadenceCase{"rate44100", 44100, 2, 3},
                                         CadenceCase{"rate48000", 48000, 2, 3},
                                         CadenceCase{"rate96000", 96000, 1, 2}),
                         sim::CaseName());

// The two sample widths, each with the alternate setting that uses it in both directions.
struct WireCase
{
    const char* name;
    UCHAR alternate;
    ULONG bytesPerSample;
};
Q57_PRINT_CASE_AS_NAME(WireCase)

class UsbWireFormat : public UsbStreaming, public testing::WithParamInterface<WireCase>
{
};

TEST_P(UsbWireFormat, InputSamplesGoOutAsTheirTopBytesLeastSignificantFirst)
{
    const WireCase& c = GetParam();
    // One stereo frame, left sample then right. On the wire 0x11223344 loses its low byte in the
    // 24-bit format and becomes 33 22 11; in the 16-bit format it loses two and becomes 22 11. The
    // byte after the frame is checked as well: with the fed samples used up, the input carries on
    // with zeros.
    sim::FeedUsbInputFrames({0x11223344, static_cast<int32_t>(0xAABBCCDD)});
    USBD_PIPE_HANDLE pipe = Capture(48000, c.alternate);
    CTransfer transfer(m_pdo, pipe, true, 1, kInputPacketBytes);
    ASSERT_EQ(transfer.Submit(), STATUS_PENDING);
    AdvanceMs(2);
    ASSERT_EQ(transfer.lastStatus, STATUS_SUCCESS);
    const USBD_ISO_PACKET_DESCRIPTOR& packet = transfer.Urb()->UrbIsochronousTransfer.IsoPacket[0];
    // The packet has its full 48 frames although a single frame was fed: 192 bytes at 16 bits, 288
    // at 24.
    EXPECT_EQ(packet.Length, 48 * 2 * c.bytesPerSample);
    const std::vector<UCHAR>& b = transfer.Buffer();
    if (c.bytesPerSample == 3) {
        EXPECT_THAT(std::vector<UCHAR>(b.begin(), b.begin() + 7),
                    testing::ElementsAre(0x33, 0x22, 0x11, 0xCC, 0xBB, 0xAA, 0x00));
    } else {
        EXPECT_THAT(std::vector<UCHAR>(b.begin(), b.begin() + 5),
                    testing::ElementsAre(0x22, 0x11, 0xBB, 0xAA, 0x00));
    }
    SelectAlternate(2, 0);
}

TEST_P(UsbWireFormat, OutputPacketsAreDecodedIntoLeftJustifiedSamples)
{
    const WireCase& c = GetParam();
    USBD_PIPE_HANDLE pipe = Playback(48000, c.alternate);
    const ULONG packetBytes = 48 * 2 * c.bytesPerSample;
    CTransfer transfer(m_pdo, pipe, false, 2, packetBytes);
    // Bytes count up from 1, so each position in the first samples is recognisable. At 24 bits the
    // first sample is 01 02 03 and is recorded as 0x03020100; at 16 bits it is 01 02 and is
    // recorded as 0x02010000. The unused low bytes are zero.
    for (size_t i = 0; i < transfer.Buffer().size(); ++i) {
        transfer.Buffer()[i] = static_cast<UCHAR>(i + 1);
    }
    ASSERT_EQ(transfer.Submit(), STATUS_PENDING);
    AdvanceMs(3);
    ASSERT_EQ(transfer.lastStatus, STATUS_SUCCESS);
    const std::vector<int32_t> recorded = sim::RecordedUsbOutput();
    // Two packets of 48 frames with two channels give 192 recorded samples.
    ASSERT_EQ(recorded.size(), 2u * 48 * 2);
    if (c.bytesPerSample == 3) {
        EXPECT_EQ(static_cast<uint32_t>(recorded[0]), 0x03020100u);
        EXPECT_EQ(static_cast<uint32_t>(recorded[1]), 0x06050400u);
    } else {
        EXPECT_EQ(static_cast<uint32_t>(recorded[0]), 0x02010000u);
        EXPECT_EQ(static_cast<uint32_t>(recorded[1]), 0x04030000u);
    }
    EXPECT_THAT(sim::UsbPlaybackPacketLengths().back(),
                testing::ElementsAre(packetBytes, packetBytes));
    SelectAlternate(3, 0);
}

INSTANTIATE_TEST_SUITE_P(Widths, UsbWireFormat,
                         testing::Values(WireCase{"bits16", 1, 2}, WireCase{"bits24", 2, 3}),
                         sim::CaseName());

TEST_F(UsbStreaming, ExtraFrameLandsInTheLastPacketOfAnOutputTransfer)
{
    USBD_PIPE_HANDLE pipe = Playback(44100, 2);
    // Two packets of 264 bytes are 44 frames each at 6 bytes a frame, and the last argument adds 6
    // bytes, one more frame, at the end of the buffer. The last packet takes them and is 270 bytes
    // long, so 534 bytes or 89 frames arrive in all.
    CTransfer transfer(m_pdo, pipe, false, 2, 264, 6);
    ASSERT_EQ(transfer.Submit(), STATUS_PENDING);
    AdvanceMs(3);
    EXPECT_THAT(sim::UsbPlaybackPacketLengths().back(), testing::ElementsAre(264u, 270u));
    EXPECT_EQ(sim::UsbAudioDeviceStateNow().outputFrames, 89u);
    SelectAlternate(3, 0);
}

TEST_F(UsbStreaming, LoopbackReturnsTheOutputAfterItsDelay)
{
    constexpr uint32_t kDelay = 5;
    // The delay counts frames, not milliseconds: input frame 5 carries output frame 0.
    sim::FeedUsbInputFromOutput(kDelay);
    USBD_PIPE_HANDLE out = Playback(48000, 2);
    USBD_PIPE_HANDLE in = Capture(48000, 2);
    int32_t next = 1;
    std::vector<int32_t> received;
    std::mutex receivedLock;
    auto playback = Stream(out, false, 2, 1, 288, [&next](CTransfer& t) {
        // The next packet: a ramp, one step per frame, on both channels.
        for (ULONG f = 0; f < 48; ++f, ++next) {
            for (ULONG c = 0; c < 2; ++c) {
                // Samples are interleaved and three bytes wide, so the right sample of frame 1
                // starts at byte (2 * 1 + 1) * 3 = 9.
                UCHAR* sample = &t.Buffer()[(2 * f + c) * 3];
                sample[0] = static_cast<UCHAR>(next);
                sample[1] = static_cast<UCHAR>(next >> 8);
                sample[2] = static_cast<UCHAR>(next >> 16);
            }
        }
    });
    auto capture = Stream(in, true, 4, 1, kInputPacketBytes, [&](CTransfer& t) {
        const ULONG length = t.Urb()->UrbIsochronousTransfer.IsoPacket[0].Length;
        std::lock_guard<std::mutex> lock(receivedLock);
        // One step is a whole 6-byte frame, of which just the left sample is kept. The ramp
        // reaches only a few thousand, so the 24-bit values need no sign extension.
        for (ULONG at = 0; at + 6 <= length; at += 6) {
            received.push_back(t.Buffer()[at] | t.Buffer()[at + 1] << 8 | t.Buffer()[at + 2] << 16);
        }
    });
    AdvanceMs(50);
    StopStreaming(capture);
    StopStreaming(playback);
    // The first two output packets were silence: zero-filled buffers.
    const std::vector<int32_t> sent = [] {
        std::vector<int32_t> left;
        const std::vector<int32_t> recorded = sim::RecordedUsbOutput();
        for (size_t i = 0; i < recorded.size(); i += 2) {
            // Recorded samples sit in the upper 24 bits. Shifting them down by 8 gives the same
            // scale as the received values, so 0x00000100 becomes 1. The step of 2 picks the left
            // channel.
            left.push_back(static_cast<int32_t>(static_cast<uint32_t>(recorded[i]) >> 8));
        }
        return left;
    }();
    // The input keeps two transfers longer in flight than the output: its
    // last frames find nothing queued and are silence.
    ASSERT_GT(sent.size(), 1000u);
    // Capture keeps four transfers queued and playback two. The difference of two packets at 48
    // frames each makes the received list 96 frames longer.
    ASSERT_EQ(received.size(), sent.size() + 2 * 48);
    for (size_t i = 0; i < received.size(); ++i) {
        // The first 5 input frames come before any output and are zero, as are those past the last
        // sent frame plus the delay. In between, input frame i must equal sent frame i - 5.
        const int32_t expected = i < kDelay || i >= sent.size() + kDelay ? 0 : sent[i - kDelay];
        ASSERT_EQ(received[i], expected) << "input frame " << i;
    }
    SelectAlternate(2, 0);
    SelectAlternate(3, 0);
}

TEST_F(UsbStreaming, RecordingWrittenAsWavFeedsTheInputAgain)
{
    USBD_PIPE_HANDLE out = Playback(48000, 2);
    CTransfer transfer(m_pdo, out, false, 1, 288);
    for (size_t i = 0; i < transfer.Buffer().size(); ++i) {
        // The step of 7 gives neighbouring bytes different values, so a swapped or shifted byte
        // would show in the comparison.
        transfer.Buffer()[i] = static_cast<UCHAR>(7 * i + 3);
    }
    ASSERT_EQ(transfer.Submit(), STATUS_PENDING);
    // The packet has to complete before the file is written, as the recording holds only what has
    // been played.
    AdvanceMs(2);
    const std::string path = testing::TempDir() + "usb_bus_recording.wav";
    ASSERT_TRUE(sim::WriteRecordedUsbOutputToWav(path));
    ASSERT_TRUE(sim::FeedUsbInputFromWav(path, false));
    USBD_PIPE_HANDLE in = Capture(48000, 2);
    CTransfer input(m_pdo, in, true, 1, kInputPacketBytes);
    ASSERT_EQ(input.Submit(), STATUS_PENDING);
    AdvanceMs(2);
    // The input buffer has 600 bytes, so the comparison runs over the 288 bytes that were played.
    EXPECT_TRUE(
        std::equal(transfer.Buffer().begin(), transfer.Buffer().end(), input.Buffer().begin()));
    EXPECT_FALSE(sim::FeedUsbInputFromWav(path + ".missing", false));
    SelectAlternate(2, 0);
    SelectAlternate(3, 0);
}

TEST_F(UsbStreaming, PacketFaultsAreReportedPerPacket)
{
    USBD_PIPE_HANDLE pipe = Capture(48000, 2);
    // The fault is armed for one packet and is used up by the first transfer, which lets the later
    // ones run normally.
    sim::FailUsbIsochPackets(0x82, USBD_STATUS_DEV_NOT_RESPONDING, 1);
    CTransfer failed(m_pdo, pipe, true, 1, kInputPacketBytes);
    CTransfer empty(m_pdo, pipe, true, 1, kInputPacketBytes);
    CTransfer normal(m_pdo, pipe, true, 1, kInputPacketBytes);
    ASSERT_EQ(failed.Submit(), STATUS_PENDING);
    AdvanceMs(2);
    // The empty packet is requested after the failed transfer has completed, so that it falls to
    // the next one in the queue.
    sim::SendEmptyUsbInputPackets(1);
    ASSERT_EQ(empty.Submit(), STATUS_PENDING);
    ASSERT_EQ(normal.Submit(), STATUS_PENDING);
    AdvanceMs(3);
    auto& f = failed.Urb()->UrbIsochronousTransfer;
    // A fault in one packet does not fail the transfer. The IRP still succeeds, and the error
    // shows only in ErrorCount and the packet's own status.
    EXPECT_EQ(failed.lastStatus, STATUS_SUCCESS);
    EXPECT_EQ(f.ErrorCount, 1u);
    EXPECT_EQ(f.IsoPacket[0].Status, USBD_STATUS_DEV_NOT_RESPONDING);
    EXPECT_EQ(f.IsoPacket[0].Length, 0u);
    auto& e = empty.Urb()->UrbIsochronousTransfer;
    // An empty packet is no error: its length is 0 and the error count stays 0. The transfer after
    // it is back to 48 * 6 = 288 bytes.
    EXPECT_EQ(e.ErrorCount, 0u);
    EXPECT_EQ(e.IsoPacket[0].Length, 0u);
    EXPECT_EQ(normal.Urb()->UrbIsochronousTransfer.IsoPacket[0].Length, 288u);
    SelectAlternate(2, 0);
}

TEST_F(UsbStreaming, InjectedTransferFailureCompletesOnTheCallersStack)
{
    USBD_PIPE_HANDLE pipe = Capture(48000, 2);
    sim::FailUsbRequests(sim::UsbRequestKind::IsochIn, USBD_STATUS_DEVICE_GONE, 1);
    CTransfer transfer(m_pdo, pipe, true, 1, kInputPacketBytes);
    // Unlike a packet fault, this failure ends the whole request before it is queued. Submit
    // returns the final status instead of STATUS_PENDING, and the completion routine has already
    // run inside the call.
    EXPECT_EQ(transfer.Submit(), STATUS_DEVICE_NOT_CONNECTED);
    EXPECT_TRUE(transfer.completedInsideCall);
    EXPECT_EQ(transfer.Urb()->UrbHeader.Status, USBD_STATUS_DEVICE_GONE);
    SelectAlternate(2, 0);
}

TEST_F(UsbStreaming, CompletionRunsAtDispatchLevelOnTheBusContext)
{
    USBD_PIPE_HANDLE pipe = Capture(44100, 2);
    CTransfer transfer(m_pdo, pipe, true, 1, kInputPacketBytes);
    ASSERT_EQ(transfer.Submit(), STATUS_PENDING);
    EXPECT_EQ(transfer.completions, 0);
    AdvanceMs(1);
    // The transfer was scheduled for the frame that begins at 1 ms, so it completes at 2 ms.
    EXPECT_EQ(transfer.completions, 0); // its frame has not ended yet
    const uint64_t dpcsBefore = sim::DpcsRun();
    AdvanceMs(1);
    ASSERT_EQ(transfer.completions, 1);
    EXPECT_EQ(transfer.completionIrql, DISPATCH_LEVEL);
    EXPECT_NE(transfer.completionThread, std::this_thread::get_id());
    // The DPC count rises along with the completion, which fits the dispatch level recorded just
    // above.
    EXPECT_GT(sim::DpcsRun(), dpcsBefore);
    EXPECT_FALSE(transfer.completedInsideCall);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    SelectAlternate(2, 0);
}

// One transfer of one packet that resubmits itself from its completion:
// each round's start frame and packet errors, in order.
class UsbResubmission : public UsbStreaming
{
protected:
    std::vector<std::unique_ptr<CTransfer>> StreamOne(std::function<void(size_t)> afterRound = {})
    {
        USBD_PIPE_HANDLE pipe = Capture(48000, 2);
        return Stream(pipe, true, 1, 1, kInputPacketBytes, [this, afterRound](CTransfer& t) {
            size_t rounds;
            {
                std::lock_guard<std::mutex> lock(m_roundsLock);
                m_startFrames.push_back(t.Urb()->UrbIsochronousTransfer.StartFrame);
                m_errors += t.Urb()->UrbIsochronousTransfer.ErrorCount;
                rounds = m_startFrames.size();
            }
            // The callback runs after the lock is released and gets the round count that was read
            // under it.
            if (afterRound) {
                afterRound(rounds);
            }
        });
    }
    // Every round started in the frame after the previous one, on time.
    void ExpectEveryFrameTaken(size_t rounds)
    {
        std::lock_guard<std::mutex> lock(m_roundsLock);
        // The count is checked first, so a stream that stopped early fails here and does not pass
        // with a short list. Consecutive start frames then show that no frame was skipped: after
        // frame 7 in round 0, round 3 must start in frame 10.
        ASSERT_EQ(m_startFrames.size(), rounds);
        for (size_t i = 1; i < m_startFrames.size(); ++i) {
            ASSERT_EQ(m_startFrames[i], m_startFrames[0] + i) << "round " << i;
        }
        EXPECT_EQ(m_errors, 0u);
    }

    std::mutex m_roundsLock;
    std::vector<ULONG> m_startFrames;
    ULONG m_errors = 0;
};

TEST_F(UsbResubmission, EachAdvanceReturnsWithItsFramesCompletedAndResubmittedInTime)
{
    auto transfers = StreamOne();
    for (int ms = 1; ms <= 50; ++ms) {
        AdvanceMs(1);
        // The first millisecond passes before the transfer's frame begins, so completions trail
        // the clock by one: none after 1 ms, 49 after 50 ms.
        ASSERT_EQ(transfers[0]->completions, ms - 1) << "after " << ms << " ms";
    }
    StopStreaming(transfers);
    // The loop saw 49 completions. The round still in flight at that point ends during
    // StopStreaming and makes 50.
    ExpectEveryFrameTaken(50);
    SelectAlternate(2, 0);
}

TEST_F(UsbResubmission, OnTheRealClockEveryRoundTakesTheNextFrame)
{
    constexpr size_t kRounds = 30;
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    sim::UseRealClock();
    auto transfers = StreamOne([this, &done](size_t rounds) {
        if (rounds == kRounds) {
            // Clearing the flag inside the thirtieth completion keeps the transfer from being
            // submitted again, so exactly kRounds rounds are recorded. The event is set after it,
            // since the waiting test goes on as soon as it is signalled.
            m_streaming = false;
            KeSetEvent(&done, IO_NO_INCREMENT, FALSE);
        }
    });
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, NULL);
    sim::RunDpcsUntilIdle(); // the last completion routine returns
    // The virtual clock returns only after the stream has ended and its DPCs have drained, so no
    // round is timed by a mix of the two clocks.
    sim::UseVirtualClock();
    ExpectEveryFrameTaken(kRounds);
    SelectAlternate(2, 0);
}

TEST_F(UsbStreaming, FramesACompletionStallsThroughCompleteAfterItInOrder)
{
    USBD_PIPE_HANDLE pipe = Capture(48000, 2);
    std::vector<int> order;
    std::vector<std::unique_ptr<CTransfer>> transfers;
    for (int i = 0; i < 3; ++i) {
        transfers.push_back(std::make_unique<CTransfer>(m_pdo, pipe, true, 1, kInputPacketBytes));
        transfers.back()->onComplete = [i, &order](CTransfer&) {
            order.push_back(i);
            if (i == 0) {
                // The first completion runs at 2 ms and stalls the virtual clock to 4.5 ms, past
                // the ends of the next two frames at 3 and 4 ms. Those completions must wait for
                // this one to return, then run in order and without packet errors.
                KeStallExecutionProcessor(2500); // past the ends of frames 2 and 3
            }
            return false;
        };
        ASSERT_EQ(transfers.back()->Submit(), STATUS_PENDING);
    }
    AdvanceMs(2);
    EXPECT_THAT(order, testing::ElementsAre(0, 1, 2));
    EXPECT_EQ(sim::Now(), std::chrono::microseconds(4500));
    for (const auto& t : transfers) {
        EXPECT_EQ(t->Urb()->UrbIsochronousTransfer.ErrorCount, 0u);
    }
    SelectAlternate(2, 0);
}

TEST_F(UsbStreaming, CancelAndAbortCompletePendingTransfersCancelled)
{
    USBD_PIPE_HANDLE pipe = Capture(48000, 2);
    CTransfer first(m_pdo, pipe, true, 1, kInputPacketBytes);
    CTransfer second(m_pdo, pipe, true, 1, kInputPacketBytes);
    CTransfer third(m_pdo, pipe, true, 1, kInputPacketBytes);
    for (CTransfer* t : {&first, &second, &third}) {
        ASSERT_EQ(t->Submit(), STATUS_PENDING);
    }
    // The middle transfer is cancelled to show that its neighbours stay queued. The clock does not
    // advance in this test, so the cancelled completion has to run before the call returns.
    EXPECT_TRUE(IoCancelIrp(second.Irp()));
    EXPECT_EQ(second.lastStatus, STATUS_CANCELLED);
    EXPECT_EQ(second.Urb()->UrbHeader.Status, USBD_STATUS_CANCELED);
    EXPECT_EQ(sim::UsbAudioDeviceStateNow().pendingCapture, 2u);
    // An abort acts on the whole pipe and completes both remaining transfers before it returns.
    EXPECT_EQ(PipeRequest(URB_FUNCTION_ABORT_PIPE, pipe), STATUS_SUCCESS);
    EXPECT_EQ(first.lastStatus, STATUS_CANCELLED);
    EXPECT_EQ(third.lastStatus, STATUS_CANCELLED);
    EXPECT_EQ(sim::UsbAudioDeviceStateNow().pendingCapture, 0u);
    // A reset after the abort schedules the next transfer afresh.
    EXPECT_EQ(PipeRequest(URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL, pipe), STATUS_SUCCESS);
    SelectAlternate(2, 0);
}

TEST_F(UsbStreaming, UnplugWhileStreamingEndsEveryTransferWithDeviceGone)
{
    USBD_PIPE_HANDLE pipe = Capture(48000, 2);
    auto transfers = Stream(pipe, true, 10, 1, kInputPacketBytes);
    AdvanceMs(20);
    // By the time this returns, all ten transfers have completed with the device-gone status.
    // There is no return to alternate 0 afterwards, because there is no device left to ask.
    sim::UnplugUsbAudioDevice();
    for (const auto& t : transfers) {
        EXPECT_EQ(t->lastStatus, STATUS_DEVICE_NOT_CONNECTED);
        EXPECT_EQ(t->Urb()->UrbHeader.Status, USBD_STATUS_DEVICE_GONE);
    }
    EXPECT_FALSE(sim::UsbAudioDevicePresent());
    EXPECT_EQ(sim::UsbAudioPdo(), nullptr); // nothing was attached to it
}

TEST_F(UsbStreaming, LeftoversAreMachineProblemsUntilCleared)
{
    USBD_PIPE_HANDLE pipe = Capture(48000, 2);
    CTransfer transfer(m_pdo, pipe, true, 1, kInputPacketBytes);
    ASSERT_EQ(transfer.Submit(), STATUS_PENDING);
    // The list is taken while a transfer is queued and an alternate is selected, so both must
    // appear in it.
    const std::vector<std::string> problems = sim::MachineProblems();
    EXPECT_THAT(problems, testing::Contains(HasSubstr("pending on endpoint 0x82")));
    EXPECT_THAT(problems, testing::Contains(HasSubstr("alternate 2 of interface 2 left selected")));
    EXPECT_EQ(PipeRequest(URB_FUNCTION_ABORT_PIPE, pipe), STATUS_SUCCESS);
    SelectAlternate(2, 0);
    // With the pipe aborted and alternate 0 selected, neither text may remain. Problems of other
    // kinds are not judged here.
    for (const std::string& problem : sim::MachineProblems()) {
        EXPECT_THAT(problem, testing::Not(HasSubstr("pending")));
        EXPECT_THAT(problem, testing::Not(HasSubstr("left selected")));
    }
}

} // namespace
} // namespace usbtest
