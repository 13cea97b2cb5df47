// Reset and end-of-test check of the whole simulated machine.
#include "machine_state.h"

#include <sim/machine.h>

#include <mutex>

namespace {

std::mutex g_partsLock;

std::vector<sim::MachinePart>& Parts()
{
    static std::vector<sim::MachinePart> parts;
    return parts;
}

std::vector<sim::MachinePart> PartsSnapshot()
{
    std::lock_guard<std::mutex> lock(g_partsLock);
    return Parts();
}

} // namespace

namespace sim {

void AddMachinePart(const MachinePart& part)
{
    std::lock_guard<std::mutex> lock(g_partsLock);
    Parts().push_back(part);
}

void ResetMachine()
{
    // The thread first: the spin locks it still holds may lie in pool blocks.
    km::ResetThisThread();
    km::ResetClock();
    km::ResetDebugOutput();
    km::ResetPool();
    for (const MachinePart& part : PartsSnapshot()) {
        part.reset();
    }
}

std::vector<std::string> MachineProblems()
{
    std::vector<std::string> problems;
    km::CollectPoolProblems(problems);
    km::CollectThreadProblems(problems);
    for (const MachinePart& part : PartsSnapshot()) {
        part.collectProblems(problems);
    }
    return problems;
}

} // namespace sim
