// Buffer switches against the clocks: the host's clock for lateness, the
// device's frame count for switches missed or doubled, and the driver's
// halves and sample positions for their own order.
#pragma once

#include <cstdint>

class CSwitchTiming
{
public:
    CSwitchTiming(uint32_t frames, uint32_t sampleRate);

    // Switch `index` (from 0 at the start) as the host got it, at `hostNs`
    // on the host's clock, with `deviceFrames` sent by the device so far.
    void OnSwitch(uint64_t index, int32_t half, uint64_t samplePosition, int64_t hostNs,
                  uint64_t deviceFrames);

    uint64_t Switches() const { return m_switches; }
    // Periods the switches fell behind the device's clock for good, or ran
    // ahead of it: the least lag of a block of switches against the first
    // block's, so that the device's 1-ms packets, which complete several
    // short periods at once, do not count.
    uint64_t Missed() const;
    uint64_t Doubled() const;
    // The latest switch against an ideal schedule of one period each that
    // the earliest switch keeps, in milliseconds.
    double WorstLatenessMs() const;
    // Switches whose half was the previous one's, and whose position was
    // not the buffer size times their count.
    uint64_t HalfRepeats() const { return m_halfRepeats; }
    uint64_t PositionErrors() const { return m_positionErrors; }
    double ElapsedSeconds() const;

private:
    static constexpr uint64_t kBlock = 64;

    uint32_t m_frames;
    double m_periodNs;
    uint64_t m_switches = 0;
    int64_t m_firstNs = 0;
    int64_t m_lastNs = 0;
    uint64_t m_firstFrames = 0;
    double m_earliest = 0; // least of (time - index x period)
    double m_latest = 0;
    int64_t m_blockLeast = 0;
    int64_t m_firstBlockLeast = 0;
    int64_t m_mostBlockLeast = 0;
    int64_t m_fewestBlockLeast = 0;
    int32_t m_lastHalf = -1;
    uint64_t m_halfRepeats = 0;
    uint64_t m_positionErrors = 0;
};
