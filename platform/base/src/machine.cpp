// Reset and end-of-test check of the whole simulated machine.
#include <sim/machine.h>

#include <algorithm>
#include <mutex>

namespace {

std::mutex g_partsLock;

std::vector<sim::MachinePart>& Parts()
{
    static std::vector<sim::MachinePart> parts;
    return parts;
}

// Lowest layer first, then in the order added.
std::vector<sim::MachinePart> PartsByLayer()
{
    std::lock_guard<std::mutex> lock(g_partsLock);
    std::vector<sim::MachinePart> parts = Parts();
    std::stable_sort(
        parts.begin(), parts.end(),
        [](const sim::MachinePart& a, const sim::MachinePart& b) { return a.layer < b.layer; });
    return parts;
}

std::vector<sim::MachinePart> PartsInResetOrder()
{
    std::vector<sim::MachinePart> parts = PartsByLayer();
    std::reverse(parts.begin(), parts.end());
    return parts;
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
    for (const MachinePart& part : PartsInResetOrder()) {
        if (part.reset != nullptr) {
            part.reset();
        }
    }
}

std::vector<std::string> MachineProblems()
{
    std::vector<std::string> problems;
    for (const MachinePart& part : PartsByLayer()) {
        if (part.collectProblems != nullptr) {
            part.collectProblems(problems);
        }
    }
    return problems;
}

std::vector<std::string> MachinePartsInResetOrder()
{
    std::vector<std::string> names;
    for (const MachinePart& part : PartsInResetOrder()) {
        names.push_back(part.name);
    }
    return names;
}

} // namespace sim
