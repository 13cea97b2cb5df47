// An engine with rings, buffers and tables of the sizes the device uses, set
// up as the device's initialisation and its clients set it up. The engine's
// tests and its benchmark build their engines with it. Every block of
// storage starts a page of its own, so that no two blocks alias modulo
// 4 KiB by accident of where the heap put them.
#pragma once

#include "USBdrv/engine/UsbCommon.h"

#include <cstddef>
#include <cstdint>
#include <deque>

// The engine hands the device object to its call-outs; until the device
// area defines it, the rig's is an empty record of that type.
struct CDrvDevice
{
};

// A value no routine writes, to show what a routine left alone.
constexpr int32_t kUntouched = 0x5A5A5A5A;

// Zero-filled storage at the start of a page.
class CPageBlock
{
public:
    explicit CPageBlock(size_t bytes);
    ~CPageBlock();
    CPageBlock(const CPageBlock&) = delete;
    CPageBlock& operator=(const CPageBlock&) = delete;

    void* Data() const { return m_data; }

private:
    void* m_data;
};

class CEngineRig
{
public:
    static constexpr uint32_t kClientRingElements = 16384;
    static constexpr uint32_t kOutputHalfFrames = 1024; // 4096 bytes per channel

    CEngineRig() = default;
    ~CEngineRig();
    CEngineRig(const CEngineRig&) = delete;
    CEngineRig& operator=(const CEngineRig&) = delete;

    // Spin locks, the status block, both streams marked present, the device object, the
    // ASIO, input and silence buffers, the output halves and the routing
    // rings; a result other than STATUS_SUCCESS leaves the rig unusable.
    NTSTATUS Init(uint32_t latency, uint32_t sampleRate);

    // The audio driver's render ring behind Windows-audio output channels
    // first .. first + channels - 1, and its capture ring of subdevice s.
    CRingBuffer* AttachRenderRing(uint32_t firstChannel, uint32_t channels,
                                  DrvClientKind kind = DrvClientKind::MME);
    CRingBuffer* AttachCaptureRing(uint32_t subdevice, uint32_t channels);

    // A client buffer of `samples` samples at `stride`, filled with
    // kUntouched and entered into the client-buffer table.
    int32_t* RegisterBuffer(DrvClientKind kind, uint32_t direction, uint32_t channel, uint32_t half,
                            uint32_t samples, uint32_t stride);
    // Subdevice s's capture buffer: channels 2s and 2s + 1 interleaved.
    int32_t* RegisterCaptureBuffer(uint32_t subdevice, uint32_t frames);

    void Enable(DrvClientKind kind, uint32_t direction, uint32_t mask);

    PatchLink& Link(DrvClientKind port, uint32_t jack);
    // A patch cable as the patch-bay draws it, with the engine's rewrite of
    // the input sources after the block is applied.
    void Cable(DrvClientKind fromPort, uint32_t fromJack, DrvClientKind toPort, uint32_t toJack);

    CRingBuffer* RoutingRing(DrvClientKind port, uint32_t jack);

    // Both sides of the ASIO pre-roll passed: the mixer plays the ASIO ring.
    void EndAsioPreRoll();

    // Both output halves, each kOutputHalfFrames frames of the hardware
    // channels interleaved; the mixer builds its transfers in half 0.
    int32_t* OutputHalves() const;

    CUsbCommon m_engine{};
    DrvStatus m_status{};

private:
    void* AddBlock(size_t bytes);
    CRingBuffer* AddRing(uint32_t channels);

    CDrvDevice m_device;
    int32_t* m_outputHalves = nullptr;
    bool m_routingRingsAllocated = false;
    std::deque<CPageBlock> m_blocks;
    std::deque<CRingBuffer> m_rings;
};
