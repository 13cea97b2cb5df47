// An engine with rings, buffers and tables of the sizes the device uses,
// set up as initialisation and the clients will set it up, and helpers that
// run the per-period routines as the completion routines do: at
// DISPATCH_LEVEL, holding the direction's spin lock.
#pragma once

#include "USBdrv/engine/UsbCommon.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <vector>

constexpr DrvClientKind MME = DrvClientKind::MME;
constexpr DrvClientKind MMEDOLBY = DrvClientKind::MMEDOLBY;
constexpr DrvClientKind ASIO = DrvClientKind::ASIO;
constexpr DrvClientKind INPUT = DrvClientKind::INPUT;

// A value no routine writes, to show what a routine left alone.
constexpr int32_t kUntouched = 0x5A5A5A5A;
constexpr int8_t kUntouchedPeak = 99;

class EngineTest : public ::testing::Test
{
protected:
    static constexpr uint32_t kClientRingElements = 16384;

    void SetUp() override;
    void TearDown() override;

    // The audio driver's render ring behind Windows-audio output channels
    // first .. first + channels - 1, and its capture ring of subdevice s.
    CRingBuffer* AttachRenderRing(uint32_t firstChannel, uint32_t channels,
                                  DrvClientKind kind = DrvClientKind::MME);
    CRingBuffer* AttachCaptureRing(uint32_t subdevice, uint32_t channels);

    // A client buffer of `samples` samples at `stride`, filled with
    // kUntouched and entered into the client-buffer table.
    int32_t* RegisterBuffer(DrvClientKind kind, uint32_t direction, uint32_t channel, uint32_t half,
                            uint32_t samples, uint32_t stride);

    void Enable(DrvClientKind kind, uint32_t direction, uint32_t mask);

    PatchLink& Link(DrvClientKind port, uint32_t jack);
    // A patch cable as the patch-bay draws it, with the engine's rewrite of
    // the input sources after the block is applied.
    void Cable(DrvClientKind fromPort, uint32_t fromJack, DrvClientKind toPort, uint32_t toJack);

    CRingBuffer* RoutingRing(DrvClientKind port, uint32_t jack);

    // Both sides of the ASIO pre-roll passed: the mixer plays the ASIO ring.
    void EndAsioPreRoll();

    void Mix(uint32_t frames);
    void TriggerMix(uint32_t frames);
    void Distribute();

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
    // Places both indices of an empty ring, so that the next write wraps.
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

    CUsbCommon m_engine{};
    DrvStatus m_status{};

private:
    static void RecordNotify(CDrvDevice* device);
    static uint32_t RecordSignal(CDrvDevice* device);
    static EngineTest* s_current;
    static const UsbCommonCallOuts s_callOuts;

    std::vector<int32_t> m_silence;
    std::vector<int32_t> m_asioStorage;
    std::vector<uint8_t> m_inputStorage;
    std::vector<int32_t> m_outputHalves; // both output half-buffers
    std::deque<std::vector<int32_t>> m_buffers;
    std::deque<std::vector<int32_t>> m_ringStorage;
    std::deque<CRingBuffer> m_rings;
};
