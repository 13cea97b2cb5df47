#include "tools/asio-host/SwitchTiming.h"

#include <algorithm>

CSwitchTiming::CSwitchTiming(uint32_t frames, uint32_t sampleRate)
    : m_frames(frames), m_periodNs(1e9 * frames / sampleRate)
{
}

void CSwitchTiming::OnSwitch(uint64_t index, int32_t half, uint64_t samplePosition, int64_t hostNs,
                             uint64_t deviceFrames)
{
    if (m_switches == 0) {
        m_firstNs = hostNs;
        m_firstFrames = deviceFrames;
    }
    m_lastNs = hostNs;
    const double offset =
        static_cast<double>(hostNs - m_firstNs) - static_cast<double>(index) * m_periodNs;
    m_earliest = m_switches == 0 ? offset : std::min(m_earliest, offset);
    m_latest = m_switches == 0 ? offset : std::max(m_latest, offset);

    const int64_t lag = static_cast<int64_t>((deviceFrames - m_firstFrames) / m_frames) -
                        static_cast<int64_t>(index);
    m_blockLeast = index % kBlock == 0 ? lag : std::min(m_blockLeast, lag);
    if (index % kBlock == kBlock - 1) {
        if (index < kBlock) {
            m_firstBlockLeast = m_mostBlockLeast = m_fewestBlockLeast = m_blockLeast;
        }
        m_mostBlockLeast = std::max(m_mostBlockLeast, m_blockLeast);
        m_fewestBlockLeast = std::min(m_fewestBlockLeast, m_blockLeast);
    }

    m_halfRepeats += half == m_lastHalf ? 1 : 0;
    m_lastHalf = half;
    m_positionErrors += samplePosition != (index + 1) * m_frames ? 1 : 0;
    ++m_switches;
}

uint64_t CSwitchTiming::Missed() const
{
    return static_cast<uint64_t>(m_mostBlockLeast - m_firstBlockLeast);
}

uint64_t CSwitchTiming::Doubled() const
{
    return static_cast<uint64_t>(m_firstBlockLeast - m_fewestBlockLeast);
}

double CSwitchTiming::WorstLatenessMs() const
{
    return (m_latest - m_earliest) * 1e-6;
}

double CSwitchTiming::ElapsedSeconds() const
{
    return static_cast<double>(m_lastNs - m_firstNs) * 1e-9;
}
