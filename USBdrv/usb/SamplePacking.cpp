// Between the device's packed little-endian samples and the engine's
// left-justified 32-bit ones: the device's bytes are the sample's top bytes.

#include "USBdrv/usb/UsbStream.h"

#include <km_atomics.h>

namespace {

constexpr uint32_t kSampleBytes = sizeof(int32_t);

void PackChannel(SampleRegion source, uint8_t* target, uint32_t frames, uint32_t bytes)
{
    const uint32_t targetStride = DRV_HARDWARE_CHANNELS * bytes;
    const uint32_t dropped = (kSampleBytes - bytes) * 8;
    for (uint32_t k = 0; k < frames; ++k) {
        const uint32_t sample = static_cast<uint32_t>(source.address[k * source.stride]) >> dropped;
        uint8_t* out = target + k * targetStride;
        for (uint32_t b = 0; b < bytes; ++b) {
            out[b] = static_cast<uint8_t>(sample >> (8 * b));
        }
    }
}

} // namespace

void CUsbCommon::PackOutput(UsbUrbContext* context, uint32_t frames)
{
    const uint32_t bytes = m_playbackBytes;
    if (bytes == 0 || bytes > kSampleBytes) {
        return;
    }
    for (uint32_t c = 0; c < DRV_HARDWARE_CHANNELS; ++c) {
        const SampleRegion staging =
            m_hwHalfBuffers[HardwareBufferIndex(ENGINE_STAGING_HALF, DRVDIR_OUTPUT, c)];
        if (staging.address != NULL) {
            PackChannel(staging, context->buffer + c * bytes, frames, bytes);
        }
    }
}

void CUsbCommon::ConvertInputSamples(SampleRegion target, const uint8_t* source, uint32_t frames,
                                     uint32_t bytes)
{
    const uint32_t sourceStride = DRV_HARDWARE_CHANNELS * bytes;
    const uint32_t shift = (kSampleBytes - bytes) * 8;
    for (uint32_t k = 0; k < frames; ++k) {
        const uint8_t* in = source + k * sourceStride;
        uint32_t sample = 0;
        for (uint32_t b = 0; b < bytes; ++b) {
            sample |= static_cast<uint32_t>(in[b]) << (8 * b);
        }
        target.address[k * target.stride] = static_cast<int32_t>(sample << shift);
    }
}

NTSTATUS CUsbCommon::UnpackInput(UsbUrbContext* context)
{
    if (context == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    const uint32_t bytes = m_captureBytes;
    if (bytes == 0 || bytes > kSampleBytes) {
        return STATUS_SUCCESS;
    }

    // The packets' bytes gathered at the start of the buffer; a length the
    // stack reports beyond a packet's room counts only as far as the room.
    const struct _URB_ISOCH_TRANSFER& transfer = context->urb->UrbIsochronousTransfer;
    uint32_t received = 0;
    if (transfer.NumberOfPackets == m_inPacketsPerUrb) {
        for (uint32_t i = 0; i < transfer.NumberOfPackets; ++i) {
            const uint32_t length = transfer.IsoPacket[i].Length < m_inPacketBytes
                                        ? transfer.IsoPacket[i].Length
                                        : m_inPacketBytes;
            if (i * m_inPacketBytes != received) {
                RtlMoveMemory(context->buffer + received, context->buffer + i * m_inPacketBytes,
                              length);
            }
            received += length;
        }
    }
    const uint32_t frameBytes = DRV_HARDWARE_CHANNELS * bytes;
    const uint32_t frames = received / frameBytes;
    m_inputFrames += frames; // the device's frames, also those the ring drops
    if (frames == 0) {
        return STATUS_SUCCESS; // nothing received appends nothing
    }

    CRingBuffer* ring = &m_inputRing;
    WriteReleaseU32(&ring->m_writerBusy, 1);
    CRingRegions regions = CRingBuffer::GetWriteRegions(ring, frames * ENGINE_INPUT_FRAME_BYTES);
    if (regions.total == 0) {
        // Nobody reads the ring: start again from this packet.
        CRingBuffer::Flush(ring);
        regions = CRingBuffer::GetWriteRegions(ring, frames * ENGINE_INPUT_FRAME_BYTES);
    }
    // The ring moves in whole frames, so each region holds whole frames.
    const uint32_t frames1 = regions.firstCount / ENGINE_INPUT_FRAME_BYTES;
    const uint32_t frames2 = regions.secondCount / ENGINE_INPUT_FRAME_BYTES;
    for (uint32_t c = 0; c < DRV_HARDWARE_CHANNELS; ++c) {
        const uint8_t* source = context->buffer + c * bytes;
        ConvertInputSamples(
            SampleRegion{reinterpret_cast<int32_t*>(regions.first) + c, DRV_HARDWARE_CHANNELS},
            source, frames1, bytes);
        if (frames2 != 0) {
            ConvertInputSamples(
                SampleRegion{reinterpret_cast<int32_t*>(regions.second) + c, DRV_HARDWARE_CHANNELS},
                source + frames1 * frameBytes, frames2, bytes);
        }
    }
    CRingBuffer::AdvanceWrite(ring, (frames1 + frames2) * ENGINE_INPUT_FRAME_BYTES);
    WriteReleaseU32(&ring->m_writerBusy, 0);
    return STATUS_SUCCESS;
}
