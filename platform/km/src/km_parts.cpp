// The kernel layer's parts of the machine. The processor state is reset
// before the pool, because the spin locks a thread still holds may lie in
// pool blocks, and the I/O manager's records before both, since IRPs and
// device objects lie in pool blocks; parts added later are reset first.
#include "io_state.h"
#include "km_state.h"

#include <sim/machine.h>

namespace {

bool AddKernelParts()
{
    sim::AddMachinePart({"pool", sim::MachineLayer::Km, &km::ResetPool, &km::CollectPoolProblems});
    sim::AddMachinePart(
        {"processor", sim::MachineLayer::Km, &km::ResetThisThread, &km::CollectThreadProblems});
    sim::AddMachinePart(
        {"drivers", sim::MachineLayer::Km, &km::ResetDrivers, &km::CollectDriverProblems});
    sim::AddMachinePart(
        {"devices", sim::MachineLayer::Km, &km::ResetDevices, &km::CollectDeviceProblems});
    sim::AddMachinePart(
        {"objects", sim::MachineLayer::Km, &km::ResetObjects, &km::CollectObjectProblems});
    sim::AddMachinePart({"irps", sim::MachineLayer::Km, &km::ResetIrps, &km::CollectIrpProblems});
    return true;
}

const bool g_kernelPartsAdded = AddKernelParts();

} // namespace
