// The simulated machine as a whole: one reset for everything, and a check of
// the state a finished test must leave behind. Later layers (I/O manager,
// buses, registry, ...) join both through AddMachinePart.
#pragma once

#include <wdm.h>

#include <string>
#include <vector>

namespace sim {

// Back to power-on: virtual clock at 0, debug output cleared, pool faults
// off, pool records and statistics dropped (outstanding blocks are freed),
// the calling thread at PASSIVE_LEVEL holding no spin lock, then every
// added part reset in the order added. No other thread may be running
// simulated code.
void ResetMachine();

// What a finished test left wrong, without stopping the machine: one entry
// per problem (outstanding pool with the leak report, calling thread not at
// PASSIVE_LEVEL, spin locks still held), then each added part's problems.
// Empty when the machine is clean.
std::vector<std::string> MachineProblems();

struct MachinePart
{
    const char* name;
    void (*reset)();
    void (*collectProblems)(std::vector<std::string>& problems);
};
void AddMachinePart(const MachinePart& part);

// Spin locks held by the calling thread, and by all threads.
SIZE_T SpinLocksHeldByThisThread();
SIZE_T SpinLocksHeld();

} // namespace sim
