// The engine of a CEngineDevice with its clients: the audio driver's rings
// and capture buffers, the ASIO host's buffers, channel enables and patch
// cables, each made through the engine's own calls as the clients make
// them. The client storage starts a page of its own for every block, so
// that no two blocks alias modulo 4 KiB by accident of where the heap put
// them.
#pragma once

#include "USBdrv/engine/tests/EngineDevice.h"

#include <cstddef>
#include <cstdint>
#include <deque>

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

class CEngineRig : public CEngineDevice
{
public:
    static constexpr uint32_t kClientRingElements = 16384;
    // Frames of the hardware channels in one output half.
    static constexpr uint32_t kOutputHalfFrames =
        ENGINE_STREAM_BLOCK_BYTES / (DRV_HARDWARE_CHANNELS * sizeof(int32_t));

    CEngineRig() = default;
    // Stops the engine before the client storage it points at goes.
    ~CEngineRig();

    // Starts the engine from a stored block with this rate, latency and
    // buffer number; a result other than STATUS_SUCCESS is Init's.
    NTSTATUS Open(uint32_t rate, uint32_t latency,
                  uint32_t bufferNumber = DRV_BUFFER_NUMBER_DEFAULT);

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

    // Enables every channel of the mask; the first enable starts the streams.
    void Enable(DrvClientKind kind, uint32_t direction, uint32_t mask);

    // The engine's settings block with `edit` applied, as the panel sends it.
    template <class Edit> void ChangeSettings(Edit edit)
    {
        DrvSetBlock block = *m_engine.GetSettings();
        edit(block);
        m_engine.ApplySettings(&block);
    }
    // A patch cable as the patch-bay draws it.
    void Cable(DrvClientKind fromPort, uint32_t fromJack, DrvClientKind toPort, uint32_t toJack);

    CRingBuffer* RoutingRing(DrvClientKind port, uint32_t jack);

    // The ASIO host's buffer switches before its start, each of which only
    // counts the pre-roll, until the mixer plays the ASIO ring. Needs an
    // enabled ASIO output.
    void PassAsioPreRoll();

    // Both output halves, each kOutputHalfFrames frames of the hardware
    // channels interleaved; the mixer builds its transfers in half 0.
    int32_t* OutputHalves() const;

private:
    void* AddBlock(size_t bytes);
    CRingBuffer* AddRing(uint32_t channels);

    std::deque<CPageBlock> m_blocks;
    std::deque<CRingBuffer> m_rings;
};
