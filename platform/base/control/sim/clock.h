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

// Moves the virtual clock forward through every deadline on the way, in
// order: at each the clock reads the deadline, its calls run (a kernel timer
// signals and queues its DPC) and the machine settles (queued DPCs run until
// the DPC processor is idle). Then wakes every wait whose time-out has
// passed. Advance(0) runs what is due now and settles. Advancing the real
// clock is a misuse and stops the machine.
void Advance(std::chrono::nanoseconds by);

// Time since the machine started.
std::chrono::nanoseconds Now();

} // namespace sim
