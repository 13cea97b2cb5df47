#include "StreamSamples.h"

#include <algorithm>

namespace wdmtest {

std::vector<int32_t> StereoRamp(uint32_t frames, uint32_t validBits, int32_t offset)
{
    std::vector<int32_t> samples;
    const uint32_t unused = 32 - validBits;
    for (uint32_t f = 0; f < frames; ++f) {
        for (int32_t channel = 0; channel < 2; ++channel) {
            // Distinct in both halves of the range, never zero.
            const int32_t value = (offset + int32_t(f) * 37 + channel * 1001) % 30000 - 15000;
            const uint32_t spread = uint32_t(value) * 0x10001u;
            samples.push_back(int32_t((spread >> unused) << unused) | (1 << unused));
        }
    }
    return samples;
}

std::vector<uint8_t> ClientBytes(const std::vector<int32_t>& samples, SampleLayout layout)
{
    std::vector<uint8_t> bytes;
    for (int32_t sample : samples) {
        for (uint32_t b = 0; b < layout.containerBytes; ++b) {
            bytes.push_back(uint8_t(uint32_t(sample) >> (8 * (4 - layout.containerBytes + b))));
        }
    }
    return bytes;
}

std::vector<int32_t> SamplesOf(const std::vector<uint8_t>& bytes, SampleLayout layout)
{
    std::vector<int32_t> samples;
    for (size_t i = 0; i + layout.containerBytes <= bytes.size(); i += layout.containerBytes) {
        uint32_t value = 0;
        for (uint32_t b = 0; b < layout.containerBytes; ++b) {
            value |= uint32_t(bytes[i + b]) << (8 * (4 - layout.containerBytes + b));
        }
        samples.push_back(int32_t(value));
    }
    return samples;
}

long FindRun(const std::vector<int32_t>& recorded, const std::vector<int32_t>& expected)
{
    auto at = std::search(recorded.begin(), recorded.end(), expected.begin(), expected.end());
    return at == recorded.end() ? -1 : long(at - recorded.begin());
}

} // namespace wdmtest
