#include "audio_wire.h"

#include "device_descriptors.h"

namespace usb {

void PackFrames(const int32_t* interleaved, size_t frames, unsigned bytesPerSample, uint8_t* out)
{
    for (size_t i = 0; i < frames * kChannels; ++i) {
        const uint32_t sample = static_cast<uint32_t>(interleaved[i]);
        for (unsigned b = 0; b < bytesPerSample; ++b) {
            *out++ = static_cast<uint8_t>(sample >> (8 * (4 - bytesPerSample + b)));
        }
    }
}

void UnpackFrames(const uint8_t* in, size_t frames, unsigned bytesPerSample, int32_t* interleaved)
{
    for (size_t i = 0; i < frames * kChannels; ++i) {
        uint32_t sample = 0;
        for (unsigned b = 0; b < bytesPerSample; ++b) {
            sample |= static_cast<uint32_t>(*in++) << (8 * (4 - bytesPerSample + b));
        }
        interleaved[i] = static_cast<int32_t>(sample);
    }
}

} // namespace usb
