// The engine's two fixtures. EngineTest: the engine of a CEngineRig at
// 48000 Hz and 256 frames, with helpers that run the per-period routines as
// the completion routines do, at DISPATCH_LEVEL holding the direction's spin
// lock, while the virtual clock stands still and no transfer completes.
// EngineDeviceTest: the engine as the device object builds it, started by
// the test, for the settings, the channels and the stream control.
#pragma once

#include "USBdrv/engine/tests/EngineRig.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

constexpr DrvClientKind MME = DrvClientKind::MME;
constexpr DrvClientKind MMEDOLBY = DrvClientKind::MMEDOLBY;
constexpr DrvClientKind ASIO = DrvClientKind::ASIO;
constexpr DrvClientKind INPUT = DrvClientKind::INPUT;

constexpr int8_t kUntouchedPeak = 99;

class EngineTest : public ::testing::Test, public CEngineRig
{
protected:
    void SetUp() override;
    // The stop's last completions still reach the recorders below.
    void TearDown() override;

    void Mix(uint32_t frames);
    void TriggerMix(uint32_t frames);
    void Distribute();

    // The device goes and the streams are stopped (command 3/21): no stream
    // object is left while the channels stay enabled. A stop on a present
    // device would pass the stop's wait in frames that complete and run
    // periods on the way.
    void EndStreamsWithChannelsEnabled();

    void FillStaging(int32_t value);
    std::vector<int32_t> HardwareOutput(uint32_t output, uint32_t frames) const;

    // Appends stereo frames to the input ring as the input completion does.
    void PushInput(const std::vector<int32_t>& interleaved);
    // Frames whose hardware input k carries InputSample(k, frame).
    void PushInputFrames(uint32_t firstFrame, uint32_t frames);
    static int32_t InputSample(uint32_t input, uint32_t frame);
    static std::vector<int32_t> InputRamp(uint32_t input, uint32_t firstFrame, uint32_t frames);

    static std::vector<int32_t> Contents(const CRingBuffer* ring);
    static void Push(CRingBuffer* ring, const std::vector<int32_t>& elements);
    // Places both indices of an empty ring, so that the next write wraps:
    // where an engine ring's indices stand after a long run, which the
    // tests reach at once rather than by streaming that long.
    static void PlaceEmpty(CRingBuffer* ring, uint32_t index);

    // Distinct, recognisable samples: channel in the top byte, frame below.
    static int32_t Sample(uint32_t channel, uint32_t frame);
    static std::vector<int32_t> Ramp(uint32_t channel, uint32_t firstFrame, uint32_t frames);
    static std::vector<int32_t> Interleave(const std::vector<std::vector<int32_t>>& channels);
    static std::vector<int32_t> Column(const int32_t* samples, uint32_t stride, uint32_t count);

    // What the input path called out, and in what state.
    struct CallOut
    {
        CDrvDevice* device;
        KIRQL irql;
        SIZE_T locksHeld;
        uint32_t reportedHalf; // DrvStatus.asioHalf at the call
    };
    std::vector<CallOut> m_notified;
    std::vector<CallOut> m_signalled;
    // Whether the ASIO signal finds a registered event: a host then waits
    // for its period, and the engine for the host's answer.
    bool m_asioEventSet = false;

private:
    static void RecordNotify(CDrvDevice* device);
    static uint32_t RecordSignal(CDrvDevice* device);
    static EngineTest* s_current;
    static const UsbCommonCallOuts s_callOuts;
};

class EngineDeviceTest : public ::testing::Test, public CEngineDevice
{
};
