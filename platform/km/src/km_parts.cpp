// The kernel layer's parts of the machine. The processor state is reset
// before the pool, because the spin locks a thread still holds may lie in
// pool blocks; parts added later are reset first.
#include "km_state.h"

#include <sim/machine.h>

namespace {

bool AddKernelParts()
{
    sim::AddMachinePart({"pool", sim::MachineLayer::Km, &km::ResetPool, &km::CollectPoolProblems});
    sim::AddMachinePart(
        {"processor", sim::MachineLayer::Km, &km::ResetThisThread, &km::CollectThreadProblems});
    return true;
}

const bool g_kernelPartsAdded = AddKernelParts();

} // namespace
