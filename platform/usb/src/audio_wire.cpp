#include "audio_wire.h"

#include "device_descriptors.h"

namespace usb {
namespace {

// The width as a constant, so that the byte loop unrolls: every packet of
// every frame passes here.
template <unsigned Bytes> void PackWidth(const int32_t* interleaved, size_t samples, uint8_t* out)
{
    for (size_t i = 0; i < samples; ++i) {
        const uint32_t sample = static_cast<uint32_t>(interleaved[i]);
        for (unsigned b = 0; b < Bytes; ++b) {
            *out++ = static_cast<uint8_t>(sample >> (8 * (4 - Bytes + b)));
        }
    }
}

template <unsigned Bytes> void UnpackWidth(const uint8_t* in, size_t samples, int32_t* interleaved)
{
    for (size_t i = 0; i < samples; ++i) {
        uint32_t sample = 0;
        for (unsigned b = 0; b < Bytes; ++b) {
            sample |= static_cast<uint32_t>(*in++) << (8 * (4 - Bytes + b));
        }
        interleaved[i] = static_cast<int32_t>(sample);
    }
}

} // namespace

void PackFrames(const int32_t* interleaved, size_t frames, unsigned bytesPerSample, uint8_t* out)
{
    const size_t samples = frames * kChannels;
    if (bytesPerSample == 2) {
        PackWidth<2>(interleaved, samples, out);
    } else {
        PackWidth<3>(interleaved, samples, out);
    }
}

void UnpackFrames(const uint8_t* in, size_t frames, unsigned bytesPerSample, int32_t* interleaved)
{
    const size_t samples = frames * kChannels;
    if (bytesPerSample == 2) {
        UnpackWidth<2>(in, samples, interleaved);
    } else {
        UnpackWidth<3>(in, samples, interleaved);
    }
}

} // namespace usb
