// The PnP and power managers' parts of the machine. Their reset forgets the
// tree without calling a driver; the I/O manager's parts, reset after them,
// drop the objects and the pool they lie in.
#include "pnp_state.h"

#include <sim/machine.h>

namespace {

void ResetPnp()
{
    km::ResetTree();
    km::ResetPnpDrivers();
    km::ResetRootBus();
    km::ResetBusIdentities();
    km::ResetInterfaces();
    km::ResetRemoveLocks();
    km::ResetPnpIrps();
    km::ResetPower();
}

void CollectPnpProblems(std::vector<std::string>& problems)
{
    km::CollectTreeProblems(problems);
    km::CollectRemoveLockProblems(problems);
}

bool AddPnpParts()
{
    sim::AddMachinePart({"pnp", sim::MachineLayer::Km, &ResetPnp, &CollectPnpProblems});
    return true;
}

const bool g_pnpPartsAdded = AddPnpParts();

} // namespace
