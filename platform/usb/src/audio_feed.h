// What the device's inputs carry, and the recording of its outputs.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace usb {

// A source of input frames, interleaved, left-justified 32-bit.
class CInputFeed
{
public:
    virtual ~CInputFeed() = default;
    virtual void Produce(int32_t* interleaved, size_t frames, uint32_t rate) = 0;
    // Every output frame the device decodes, in order.
    virtual void OnOutput(const int32_t* /*interleaved*/, size_t /*frames*/) {}
};

std::unique_ptr<CInputFeed> MakeSilenceFeed();
std::unique_ptr<CInputFeed> MakeToneFeed(double hz, double amplitude);
std::unique_ptr<CInputFeed> MakeFramesFeed(std::vector<int32_t> interleaved, bool loop);
std::unique_ptr<CInputFeed> MakeLoopbackFeed(uint32_t delayFrames);
// Null when the file cannot be read.
std::unique_ptr<CInputFeed> MakeWavFeed(const std::string& path, bool loop);

// Writes interleaved stereo frames as a WAV file of `bits` per sample.
bool WriteWav(const std::string& path, const std::vector<int32_t>& interleaved, uint32_t rate,
              unsigned bits);

} // namespace usb
