// One run of a host from its start: every switch writes the known signal,
// checks what came back through the loopback and is timed against the
// clocks.
#pragma once

#include "tools/asio-host/AsioHost.h"
#include "tools/asio-host/LoopbackSignal.h"
#include "tools/asio-host/SwitchTiming.h"

#include <string>

class CHostRun
{
public:
    // `roundTrip`: the frames from output to input the driver reported,
    // with the loop's own delay.
    CHostRun(uint32_t frames, uint32_t sampleRate, uint32_t roundTrip);

    // Inputs 0 and 1 checked, outputs 0 and 1 written; `hostNs` and
    // `deviceFrames` are the clocks at the switch.
    void OnSwitch(const AsioSwitch& current, int64_t hostNs, uint64_t deviceFrames);

    // Nothing missed, doubled or out of order, the impulse back after the
    // round trip and every counted sample as sent.
    bool Clean() const;
    // The figures in two lines, each after `indent`: switches, missed,
    // doubled, lateness; the round trip and the loopback's samples.
    std::string Summary(const char* indent) const;

    const uint32_t m_frames;
    const uint32_t m_roundTrip;
    CLoopbackSignal m_signal;
    CSwitchTiming m_timing;
};
