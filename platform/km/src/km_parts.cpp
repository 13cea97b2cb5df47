// The kernel layer's parts of the machine. The processor state is reset
// before the pool, because the spin locks a thread still holds may lie in
// pool blocks; parts added later are reset first. Views go before the
// objects, so no user range is released under a view; objects before the
// processes and handles, so dropping a handle at reset reaches no driver.
#include "handle_table.h"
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
        {"objects", sim::MachineLayer::Km, &km::ResetObjects, &km::CollectObjectProblems});
    sim::AddMachinePart({"mdls", sim::MachineLayer::Km, &km::ResetMdls, &km::CollectMdlProblems});
    return true;
}

const bool g_kernelPartsAdded = AddKernelParts();

} // namespace
