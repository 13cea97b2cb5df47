// The simulated machine's one clock. Interrupt time, the performance counter,
// system time, stalls and wait time-outs all read it. In tests it is virtual:
// it stands still until the test advances it. On demand it follows the host's
// steady clock. Switching keeps the time monotonic.
#pragma once

#include <chrono>

namespace sim {

enum class ClockMode
{
    Virtual,
    Real
};

void UseVirtualClock();
void UseRealClock();
ClockMode CurrentClockMode();

// Moves the virtual clock forward and wakes every wait whose time-out has
// passed. Advancing the real clock is a misuse and stops the machine.
void Advance(std::chrono::nanoseconds by);

// Time since the machine started.
std::chrono::nanoseconds Now();

} // namespace sim
