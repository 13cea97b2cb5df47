#include "tools/asio-host/LoopbackSignal.h"

CLoopbackSignal::CLoopbackSignal(uint64_t impulseAt, uint64_t roundTrip)
    : m_impulseAt(impulseAt), m_roundTrip(roundTrip)
{
}

// Non-zero and inside the top 16 bits, so that every capture width (16 bits
// at 96 kHz) carries it unchanged.
int32_t CLoopbackSignal::Counted(uint64_t frame)
{
    return static_cast<int32_t>(((frame % 30000) + 1) << 16);
}

void CLoopbackSignal::Write(int32_t* counted, int32_t* impulse, uint64_t position,
                            uint32_t frames) const
{
    for (uint32_t f = 0; f < frames; ++f) {
        counted[f] = Counted(position + f);
        impulse[f] = position + f == m_impulseAt ? kImpulse : 0;
    }
}

void CLoopbackSignal::Check(const int32_t* counted, const int32_t* impulse, uint64_t position,
                            uint32_t frames)
{
    for (uint32_t f = 0; f < frames; ++f) {
        const uint64_t frame = position + f;
        if (m_impulseDelay < 0 && impulse[f] == kImpulse) {
            m_impulseDelay = static_cast<int64_t>(frame) - static_cast<int64_t>(m_impulseAt);
        }
        if (frame < m_roundTrip) {
            continue;
        }
        ++m_compared;
        const bool wrong = counted[f] != Counted(frame - m_roundTrip);
        if (wrong && m_wrong++ == 0) {
            m_firstWrongAt = static_cast<int64_t>(frame);
        }
        m_stretches += wrong && !m_lastWrong ? 1 : 0;
        m_lastWrong = wrong;
    }
}
