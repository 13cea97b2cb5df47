// Simulated user threads: the threads CreateThread starts. A test lets them
// run until each is blocked in a wait of the stand-in, and runs the
// machine's virtual time with them, deadline by deadline.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

struct _EPROCESS;

namespace sim {

// A simulated process (sim/processes.h).
using Process = _EPROCESS*;

// Returns once every simulated thread is blocked in a stand-in wait
// (WaitForSingleObject, WaitForMultipleObjects, Sleep, a kernel wait on its
// behalf, GetMessageW) or has ended. A thread still running after a minute
// of host time stops the machine with the names of those that never blocked.
void SettleThreads();

// Advances the virtual clock by `duration` one deadline at a time (the
// scheduler's calls: kernel timers, bus frames; wait time-outs and the ends
// of sleeps), settling the threads before the first step and after each, so
// whatever a thread does in reaction to a signal happens before the clock
// moves on. On the real clock it waits `duration` of host time.
void RunFor(std::chrono::nanoseconds duration);

struct SimulatedThread
{
    std::uint32_t id;
    Process process;
    // As CreateThread was asked; the host thread has a stack of its own size.
    std::size_t stackSize;
    int priority;
    bool ended;
    std::uint32_t exitCode;
};

// Every thread CreateThread started since the machine's reset, in order.
std::vector<SimulatedThread> SimulatedThreads();

} // namespace sim
