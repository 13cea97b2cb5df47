// The device's wire format: a frame is the two channels' samples in turn,
// each little-endian in the alternate's 2 or 3 bytes per sample. At the
// device a sample is signed 32-bit, left-justified, so the wire bytes are
// its top bytes and the low bytes are dropped on the way out.
#pragma once

#include <cstddef>
#include <cstdint>

namespace usb {

// Encodes `frames` interleaved frames into frames * 2 * bytesPerSample bytes.
void PackFrames(const int32_t* interleaved, size_t frames, unsigned bytesPerSample, uint8_t* out);
// Decodes frames * 2 * bytesPerSample bytes; the low bytes read 0.
void UnpackFrames(const uint8_t* in, size_t frames, unsigned bytesPerSample, int32_t* interleaved);

// Frames the device's clock yields in 1-ms frame `index` of a stream:
// 44 or 45 at 44100 Hz (nine 44s, then a 45), 48 at 48000, 96 at 96000.
constexpr uint32_t FramesInUsbFrame(uint32_t rate, uint64_t index)
{
    return static_cast<uint32_t>((index + 1) * rate / 1000 - index * rate / 1000);
}

} // namespace usb
