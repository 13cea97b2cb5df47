// The kernel layer's parts of the machine. The processor state is reset
// before the pool, because the spin locks a thread still holds may lie in
// pool blocks, and the I/O manager's records before both, since IRPs and
// device objects lie in pool blocks; parts added later are reset first.
// Views go before the objects, so no user range is released under a view;
// objects before the processes and handles, so dropping a handle at reset
// reaches no driver.
#include "deferred_state.h"
#include "handle_table.h"
#include "io_state.h"
#include "km_state.h"
#include "mdl_state.h"
#include "object_table.h"
#include "process_state.h"

#include <sim/machine.h>

namespace {

bool AddKernelParts()
{
    sim::AddMachinePart({"pool", sim::MachineLayer::Km, &km::ResetPool, &km::CollectPoolProblems});
    sim::AddMachinePart(
        {"processor", sim::MachineLayer::Km, &km::ResetThisThread, &km::CollectThreadProblems});
    sim::AddMachinePart(
        {"handles", sim::MachineLayer::Km, &km::ResetHandles, &km::CollectHandleProblems});
    sim::AddMachinePart(
        {"processes", sim::MachineLayer::Km, &km::ResetProcesses, &km::CollectProcessProblems});
    sim::AddMachinePart(
        {"drivers", sim::MachineLayer::Km, &km::ResetDrivers, &km::CollectDriverProblems});
    sim::AddMachinePart(
        {"devices", sim::MachineLayer::Km, &km::ResetDevices, &km::CollectDeviceProblems});
    sim::AddMachinePart(
        {"objects", sim::MachineLayer::Km, &km::ResetObjects, &km::CollectObjectProblems});
    sim::AddMachinePart({"mdls", sim::MachineLayer::Km, &km::ResetMdls, &km::CollectMdlProblems});
    sim::AddMachinePart({"irps", sim::MachineLayer::Km, &km::ResetIrps, &km::CollectIrpProblems});
    // Deferred work stops first: it may still touch any of the above.
    sim::AddMachinePart(
        {"work items", sim::MachineLayer::Km, &km::ResetWorkItems, &km::CollectWorkItemProblems});
    sim::AddMachinePart(
        {"timers", sim::MachineLayer::Km, &km::ResetTimers, &km::CollectTimerProblems});
    sim::AddMachinePart({"dpcs", sim::MachineLayer::Km, &km::ResetDpcs, &km::CollectDpcProblems});
    return true;
}

const bool g_kernelPartsAdded = AddKernelParts();

} // namespace
