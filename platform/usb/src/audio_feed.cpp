#include "audio_feed.h"

#include "device_descriptors.h"

#include <sndfile.h>

#include <cmath>

namespace usb {
namespace {

class CSilenceFeed : public CInputFeed
{
public:
    void Produce(int32_t* interleaved, size_t frames, uint32_t) override
    {
        std::fill(interleaved, interleaved + frames * kChannels, 0);
    }
};

class CToneFeed : public CInputFeed
{
public:
    CToneFeed(double hz, double amplitude) : m_hz(hz), m_amplitude(amplitude) {}
    void Produce(int32_t* interleaved, size_t frames, uint32_t rate) override
    {
        for (size_t i = 0; i < frames; ++i, ++m_position) {
            const double phase = 2.0 * M_PI * m_hz * static_cast<double>(m_position) / rate;
            const auto sample =
                static_cast<int32_t>(std::lround(std::sin(phase) * m_amplitude * 2147483647.0));
            interleaved[kChannels * i] = sample;
            interleaved[kChannels * i + 1] = sample;
        }
    }

private:
    double m_hz;
    double m_amplitude;
    uint64_t m_position = 0;
};

class CFramesFeed : public CInputFeed
{
public:
    CFramesFeed(std::vector<int32_t> frames, bool loop) : m_frames(std::move(frames)), m_loop(loop)
    {
    }
    void Produce(int32_t* interleaved, size_t frames, uint32_t) override
    {
        for (size_t i = 0; i < frames * kChannels; ++i) {
            if (m_next == m_frames.size() && m_loop) {
                m_next = 0;
            }
            interleaved[i] = m_next < m_frames.size() ? m_frames[m_next++] : 0;
        }
    }

private:
    std::vector<int32_t> m_frames;
    bool m_loop;
    size_t m_next = 0;
};

// Output frames queue behind `delay` frames of silence; an input frame with
// nothing queued is silence and does not shift later ones.
class CLoopbackFeed : public CInputFeed
{
public:
    explicit CLoopbackFeed(uint32_t delayFrames) : m_pending(size_t(delayFrames) * kChannels, 0) {}
    void Produce(int32_t* interleaved, size_t frames, uint32_t) override
    {
        for (size_t i = 0; i < frames * kChannels; ++i) {
            if (m_pending.empty()) {
                interleaved[i] = 0;
                ++m_missing;
            } else {
                interleaved[i] = m_pending.front();
                m_pending.pop_front();
            }
        }
    }
    void OnOutput(const int32_t* interleaved, size_t frames) override
    {
        // Samples an earlier empty queue gave as silence are skipped here,
        // so that input frame n stays output frame n - delay.
        for (size_t i = 0; i < frames * kChannels; ++i) {
            if (m_missing > 0) {
                --m_missing;
            } else {
                m_pending.push_back(interleaved[i]);
            }
        }
    }

private:
    std::deque<int32_t> m_pending;
    uint64_t m_missing = 0;
};

} // namespace

std::unique_ptr<CInputFeed> MakeSilenceFeed()
{
    return std::make_unique<CSilenceFeed>();
}

std::unique_ptr<CInputFeed> MakeToneFeed(double hz, double amplitude)
{
    return std::make_unique<CToneFeed>(hz, amplitude);
}

std::unique_ptr<CInputFeed> MakeFramesFeed(std::vector<int32_t> interleaved, bool loop)
{
    return std::make_unique<CFramesFeed>(std::move(interleaved), loop);
}

std::unique_ptr<CInputFeed> MakeLoopbackFeed(uint32_t delayFrames)
{
    return std::make_unique<CLoopbackFeed>(delayFrames);
}

std::unique_ptr<CInputFeed> MakeWavFeed(const std::string& path, bool loop)
{
    SF_INFO info = {};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        return nullptr;
    }
    std::vector<int32_t> samples(static_cast<size_t>(info.frames) * info.channels);
    const sf_count_t read = sf_readf_int(file, samples.data(), info.frames);
    sf_close(file);
    // libsndfile's int samples are left-justified 32-bit, as the device's are.
    std::vector<int32_t> stereo(static_cast<size_t>(read) * kChannels);
    for (sf_count_t f = 0; f < read; ++f) {
        for (unsigned c = 0; c < kChannels; ++c) {
            const int source = info.channels == 1 ? 0 : static_cast<int>(c) % info.channels;
            stereo[f * kChannels + c] = samples[f * info.channels + source];
        }
    }
    return MakeFramesFeed(std::move(stereo), loop);
}

bool WriteWav(const std::string& path, const std::vector<int32_t>& interleaved, uint32_t rate,
              unsigned bits)
{
    SF_INFO info = {};
    info.samplerate = static_cast<int>(rate);
    info.channels = kChannels;
    info.format = SF_FORMAT_WAV | (bits <= 16 ? SF_FORMAT_PCM_16 : SF_FORMAT_PCM_24);
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) {
        return false;
    }
    const sf_count_t frames = static_cast<sf_count_t>(interleaved.size() / kChannels);
    const bool written = sf_writef_int(file, interleaved.data(), frames) == frames;
    return sf_close(file) == 0 && written;
}

} // namespace usb
