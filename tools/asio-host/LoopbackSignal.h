// A known signal through the device's loopback, on the host's time line
// (frame p is frame p - position of the switch's half, switches counted
// from the start): output 0 carries counted samples, output 1 one impulse.
// What comes back on inputs 0 and 1 must be the same signal, delayed by
// the round trip, sample for sample.
#pragma once

#include <cstdint>

class CLoopbackSignal
{
public:
    // The impulse goes out at frame `impulseAt`; the counted samples are
    // expected back `roundTrip` frames after they went out.
    CLoopbackSignal(uint64_t impulseAt, uint64_t roundTrip);

    // Frames [position, position + frames) of both outputs.
    void Write(int32_t* counted, int32_t* impulse, uint64_t position, uint32_t frames) const;
    // The same frames of both inputs.
    void Check(const int32_t* counted, const int32_t* impulse, uint64_t position, uint32_t frames);

    // Frames from the impulse going out to its coming back; -1 before.
    int64_t ImpulseDelay() const { return m_impulseDelay; }
    // Counted samples due back so far, and those that were not as sent.
    uint64_t Compared() const { return m_compared; }
    uint64_t Wrong() const { return m_wrong; }
    // Runs of wrong samples between right ones: one for a loop that
    // slipped once and stayed off.
    uint64_t WrongStretches() const { return m_stretches; }
    // The first wrong frame on the host's time line; -1 when none.
    int64_t FirstWrongAt() const { return m_firstWrongAt; }

    static int32_t Counted(uint64_t frame);
    static constexpr int32_t kImpulse = 0x7FFF0000; // never a counted sample

private:
    uint64_t m_impulseAt;
    uint64_t m_roundTrip;
    int64_t m_impulseDelay = -1;
    uint64_t m_compared = 0;
    uint64_t m_wrong = 0;
    int64_t m_firstWrongAt = -1;
    uint64_t m_stretches = 0;
    bool m_lastWrong = false;
};
