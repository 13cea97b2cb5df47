// Client sample buffers with known contents, and what the simulated device
// sees of them: samples at the device are left-justified 32-bit values.
#pragma once

#include <cstdint>
#include <vector>

namespace wdmtest {

// How a client's samples sit in its buffer.
struct SampleLayout
{
    uint32_t containerBytes; // 2, 3 or 4
    uint32_t validBits;      // 16 or 24
};

// Frames of a stereo ramp whose samples differ by channel and frame and
// carry exactly validBits (the rest of the container is zero).
std::vector<int32_t> StereoRamp(uint32_t frames, uint32_t validBits, int32_t offset);
// The samples as a client's buffer of that layout.
std::vector<uint8_t> ClientBytes(const std::vector<int32_t>& samples, SampleLayout layout);
// A client's buffer read back as left-justified samples.
std::vector<int32_t> SamplesOf(const std::vector<uint8_t>& bytes, SampleLayout layout);
// Where `expected` starts in `recorded`, or -1.
long FindRun(const std::vector<int32_t>& recorded, const std::vector<int32_t>& expected);

} // namespace wdmtest
