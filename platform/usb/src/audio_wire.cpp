#include "audio_wire.h"

#include "device_descriptors.h"

#include <type_traits>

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

// Calls `call` with the width as a compile-time constant.
template <typename Call> void WithWidth(unsigned bytesPerSample, Call call)
{
    if (bytesPerSample == 2) {
        call(std::integral_constant<unsigned, 2>());
    } else {
        call(std::integral_constant<unsigned, 3>());
    }
}

} // namespace

void PackFrames(const int32_t* interleaved, size_t frames, unsigned bytesPerSample, uint8_t* out)
{
    WithWidth(bytesPerSample, [&](auto width) {
        PackWidth<decltype(width)::value>(interleaved, frames * kChannels, out);
    });
}

void UnpackFrames(const uint8_t* in, size_t frames, unsigned bytesPerSample, int32_t* interleaved)
{
    WithWidth(bytesPerSample, [&](auto width) {
        UnpackWidth<decltype(width)::value>(in, frames * kChannels, interleaved);
    });
}

} // namespace usb
