#include "tools/asio-host/HostRun.h"

#include <cstdio>

CHostRun::CHostRun(uint32_t frames, uint32_t sampleRate, uint32_t roundTrip)
    : m_frames(frames), m_roundTrip(roundTrip), m_signal(3 * frames + frames / 3, roundTrip),
      m_timing(frames, sampleRate)
{
}

void CHostRun::OnSwitch(const AsioSwitch& current, int64_t hostNs, uint64_t deviceFrames)
{
    const uint64_t position = current.index * m_frames;
    m_signal.Check(current.inputs[0], current.inputs[1], position, m_frames);
    m_signal.Write(current.outputs[0], current.outputs[1], position, m_frames);
    m_timing.OnSwitch(current.index, current.half, current.samplePosition, hostNs, deviceFrames);
}

bool CHostRun::Clean() const
{
    const CSwitchTiming& t = m_timing;
    return t.Missed() == 0 && t.Doubled() == 0 && t.HalfRepeats() == 0 && t.PositionErrors() == 0 &&
           m_signal.ImpulseDelay() == static_cast<int64_t>(m_roundTrip) && m_signal.Wrong() == 0 &&
           m_signal.Compared() > 0;
}

std::string CHostRun::Summary(const char* indent) const
{
    const CSwitchTiming& t = m_timing;
    const CLoopbackSignal& s = m_signal;
    char text[512];
    std::snprintf(
        text, sizeof text,
        "%s%llu switches in %.3f s: missed %llu, doubled %llu, half repeated %llu, "
        "position wrong %llu; worst lateness %.3f ms\n"
        "%sround trip: the impulse came back after %lld frames, input + output latency "
        "+ the loop's delay %u (%s); counted samples back %llu, not as sent %llu in %llu "
        "stretches\n",
        indent, static_cast<unsigned long long>(t.Switches()), t.ElapsedSeconds(),
        static_cast<unsigned long long>(t.Missed()), static_cast<unsigned long long>(t.Doubled()),
        static_cast<unsigned long long>(t.HalfRepeats()),
        static_cast<unsigned long long>(t.PositionErrors()), t.WorstLatenessMs(), indent,
        static_cast<long long>(s.ImpulseDelay()), m_roundTrip,
        s.ImpulseDelay() == static_cast<int64_t>(m_roundTrip) ? "as reported" : "NOT as reported",
        static_cast<unsigned long long>(s.Compared()), static_cast<unsigned long long>(s.Wrong()),
        static_cast<unsigned long long>(s.WrongStretches()));
    return text;
}
