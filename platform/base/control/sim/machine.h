// The simulated machine as a whole: one reset for everything, and a check of
// the state a finished test must leave behind. Every layer of the stand-in
// (base, km, usb, portcls, um, com, gui) joins both by adding its parts; the
// machine itself knows none of them by name.
#pragma once

#include <string>
#include <vector>

namespace sim {

// The stand-in's layers, lowest first. Dependencies run only downward.
enum class MachineLayer
{
    Base,
    Km,
    Usb,
    PortCls,
    Um,
    Com,
    Gui,
};

struct MachinePart
{
    const char* name;
    MachineLayer layer;
    // Back to power-on. May be null.
    void (*reset)();
    // Appends one entry per problem a finished test left. May be null.
    void (*collectProblems)(std::vector<std::string>& problems);
};

// Called from a layer's static registration, before main.
void AddMachinePart(const MachinePart& part);

// Back to power-on: the parts of the highest layer first (what they hold may
// live in a lower layer's memory), and within a layer the latest added
// first. No other thread may be running simulated code.
void ResetMachine();

// What a finished test left wrong, without stopping the machine: the parts'
// problems, lowest layer first. Empty when the machine is clean.
std::vector<std::string> MachineProblems();

// The parts added so far, in the order ResetMachine resets them.
std::vector<std::string> MachinePartsInResetOrder();

} // namespace sim
