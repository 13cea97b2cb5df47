// A bus that does not give cancelled playback transfers back: the stop's
// wait runs out, the stream's records stay until its transfers return, and
// no start reuses their request packets meanwhile.
#include "USBdrv/engine/tests/PlaybackHolder.h"
#include "USBdrv/usb/UsbStream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

TEST(UsbLateCompletionTest, AStreamTheBusKeepsPastTheStopsWaitIsFreedOnlyWhenItsTransfersReturn)
{
    CEngineDevice rig;
    CUsbCommon& engine = rig.m_engine;
    CPlaybackHolder holder(rig);
    ASSERT_TRUE(holder.Ready());
    rig.StoreSettings(48000, 256, 2);
    ASSERT_EQ(STATUS_SUCCESS, rig.Start());
    ASSERT_EQ(STATUS_SUCCESS, rig.StartStreaming());
    UsbStream* stream = engine.m_outputStream;
    ASSERT_NE(nullptr, stream);
    ASSERT_EQ(2u, holder.Held());

    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        engine.StopStreams();
        stopped = true;
    });
    while (!stopped) {
        CEngineDevice::AdvanceMs(100);
        std::this_thread::yield();
    }
    stopper.join();
    EXPECT_EQ(nullptr, engine.m_outputStream);
    EXPECT_EQ(nullptr, engine.m_inputStream) << "the device gave the capture transfers back";
    EXPECT_EQ(stream, engine.m_parkedStreams[DRVDIR_OUTPUT]);
    EXPECT_EQ(STATUS_DEVICE_BUSY, engine.StartStreams());
    EXPECT_EQ(STATUS_INVALID_PARAMETER, engine.SelectZeroBandwidth());

    // The late completions find the stream's records intact and let go.
    while (holder.Held() > 0) {
        holder.CompleteOldest(STATUS_CANCELLED);
    }

    EXPECT_EQ(STATUS_SUCCESS, engine.StopStreams());
    EXPECT_EQ(nullptr, engine.m_parkedStreams[DRVDIR_OUTPUT]);
    engine.FreeTransferRequests();
    EXPECT_EQ(nullptr, engine.m_transferIrps[DRVDIR_OUTPUT][0]);
}

} // namespace
