// The power manager: device power IRPs requested by drivers, the power
// states devices report, and system transitions driven by tests. A power
// IRP starts with STATUS_NOT_SUPPORTED; one for a DO_POWER_PAGABLE stack
// requested above PASSIVE_LEVEL is sent from a worker thread, as Windows
// sends such IRPs at PASSIVE_LEVEL.
#include "pnp_state.h"

#include <sim/pool.h>
#include <sim/power.h>
#include <sim/verifier.h>

#include <algorithm>
#include <map>

namespace {

constexpr ULONG kPowerRequestTag = sim::PoolTag("PoRq");

std::mutex g_powerLock;
std::map<const DEVICE_OBJECT*, DEVICE_POWER_STATE> g_reported;
SYSTEM_POWER_STATE g_systemState = PowerSystemWorking;

struct PowerRequest
{
    PDEVICE_OBJECT device; // as the requester named it
    PDEVICE_OBJECT top;    // referenced until completion
    UCHAR minor;
    POWER_STATE state;
    PREQUEST_POWER_COMPLETE completion;
    PVOID context;
    PIRP irp;
};

NTSTATUS PowerRequestDone(PDEVICE_OBJECT, PIRP irp, PVOID context)
{
    auto* request = static_cast<PowerRequest*>(context);
    if (request->completion != nullptr) {
        request->completion(request->device, request->minor, request->state, request->context,
                            &irp->IoStatus);
    }
    IoFreeIrp(irp);
    ObDereferenceObject(request->top);
    ExFreePoolWithTag(request, kPowerRequestTag);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

VOID NTAPI SendDeferredPowerIrp(PDEVICE_OBJECT, PVOID context)
{
    auto* item = static_cast<PIO_WORKITEM*>(context);
    PowerRequest* request = reinterpret_cast<PowerRequest*>(item + 1);
    IoFreeWorkItem(*item);
    IofCallDriver(request->top, request->irp);
}

NTSTATUS SignalPowerSent(PDEVICE_OBJECT, PIRP, PVOID context)
{
    KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

POWER_ACTION ActionOf(SYSTEM_POWER_STATE state)
{
    switch (state) {
    case PowerSystemWorking: return PowerActionNone;
    case PowerSystemHibernate: return PowerActionHibernate;
    default: return PowerActionSleep;
    }
}

NTSTATUS SendSystemPowerIrp(km::DevNode& node, UCHAR minor, SYSTEM_POWER_STATE state)
{
    PDEVICE_OBJECT top = km::StackTopOf(node);
    PIRP irp = IoAllocateIrp(top->StackSize, FALSE);
    if (irp == nullptr) {
        ObDereferenceObject(top);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_POWER;
    next->MinorFunction = minor;
    next->Parameters.Power.Type = SystemPowerState;
    next->Parameters.Power.State.SystemState = state;
    next->Parameters.Power.ShutdownType = ActionOf(state);
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IoSetCompletionRoutine(irp, &SignalPowerSent, &done, TRUE, TRUE, TRUE);
    IofCallDriver(top, irp);
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    const NTSTATUS status = irp->IoStatus.Status;
    IoFreeIrp(irp);
    ObDereferenceObject(top);
    if (minor == IRP_MN_SET_POWER && !NT_SUCCESS(status)) {
        const std::wstring path = node.InstancePath();
        sim::ReportViolation(sim::Rule::PowerSystemSetFailed, "IRP_MN_SET_POWER",
                             "the system SET_POWER for S%d failed with 0x%08X at %ls",
                             static_cast<int>(state) - 1, static_cast<unsigned>(status),
                             path.c_str());
    }
    return status;
}

std::vector<km::DevNode*> PoweredNodesLocked(bool childrenFirst)
{
    std::vector<km::DevNode*> nodes;
    for (km::DevNode* node : km::PostOrderLocked(km::RootNode())) {
        if (node != &km::RootNode() && node->stackBuilt &&
            node->state != sim::DeviceNodeState::DriversAdded) {
            nodes.push_back(node);
        }
    }
    if (!childrenFirst) {
        std::reverse(nodes.begin(), nodes.end());
    }
    return nodes;
}

} // namespace

namespace km {

void ResetPower()
{
    std::lock_guard<std::mutex> lock(g_powerLock);
    g_reported.clear();
    g_systemState = PowerSystemWorking;
}

} // namespace km

NTSTATUS NTAPI PoCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp)
{
    return IofCallDriver(DeviceObject, Irp);
}

VOID NTAPI PoStartNextPowerIrp(PIRP Irp)
{
    UNREFERENCED_PARAMETER(Irp); // power IRPs are not serialised since Windows Vista
    km::CheckIrqlAtMost("PoStartNextPowerIrp", DISPATCH_LEVEL);
}

POWER_STATE NTAPI PoSetPowerState(PDEVICE_OBJECT DeviceObject, POWER_STATE_TYPE Type,
                                  POWER_STATE State)
{
    km::CheckIrqlAtMost("PoSetPowerState", DISPATCH_LEVEL);
    km::CheckDeviceObject("PoSetPowerState", DeviceObject);
    POWER_STATE old{};
    std::lock_guard<std::mutex> lock(g_powerLock);
    if (Type == SystemPowerState) {
        old.SystemState = g_systemState;
        return old;
    }
    auto found = g_reported.find(DeviceObject);
    old.DeviceState = found == g_reported.end() ? PowerDeviceD0 : found->second;
    g_reported[DeviceObject] = State.DeviceState;
    return old;
}

NTSTATUS NTAPI PoRequestPowerIrp(PDEVICE_OBJECT DeviceObject, UCHAR MinorFunction,
                                 POWER_STATE PowerState, PREQUEST_POWER_COMPLETE CompletionFunction,
                                 PVOID Context, PIRP* Irp)
{
    km::CheckIrqlAtMost("PoRequestPowerIrp", DISPATCH_LEVEL);
    km::CheckDeviceObject("PoRequestPowerIrp", DeviceObject);
    if (MinorFunction != IRP_MN_SET_POWER && MinorFunction != IRP_MN_QUERY_POWER &&
        MinorFunction != IRP_MN_WAIT_WAKE) {
        return STATUS_INVALID_PARAMETER_2;
    }
    PDEVICE_OBJECT top = IoGetAttachedDeviceReference(DeviceObject);
    PIRP irp = IoAllocateIrp(top->StackSize, FALSE);
    // The request and, for a deferred send, its work item in one block.
    auto* block = static_cast<PIO_WORKITEM*>(ExAllocatePoolWithTag(
        NonPagedPoolNx, sizeof(PIO_WORKITEM) + sizeof(PowerRequest), kPowerRequestTag));
    if (irp == nullptr || block == nullptr) {
        if (irp != nullptr) {
            IoFreeIrp(irp);
        }
        if (block != nullptr) {
            ExFreePoolWithTag(block, kPowerRequestTag);
        }
        ObDereferenceObject(top);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    auto* request = reinterpret_cast<PowerRequest*>(block + 1);
    *request = {DeviceObject, top, MinorFunction, PowerState, CompletionFunction, Context, irp};
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_POWER;
    next->MinorFunction = MinorFunction;
    if (MinorFunction == IRP_MN_WAIT_WAKE) {
        next->Parameters.WaitWake.PowerState = PowerState.SystemState;
    } else {
        next->Parameters.Power.Type = DevicePowerState;
        next->Parameters.Power.State = PowerState;
    }
    IoSetCompletionRoutine(irp, &PowerRequestDone, block, TRUE, TRUE, TRUE);
    if (Irp != nullptr) {
        *Irp = irp;
    }
    if (KeGetCurrentIrql() > PASSIVE_LEVEL && (top->Flags & DO_POWER_PAGABLE) != 0) {
        *block = IoAllocateWorkItem(top);
        IoQueueWorkItem(*block, &SendDeferredPowerIrp, DelayedWorkQueue, block);
    } else {
        IofCallDriver(top, irp);
    }
    return STATUS_PENDING;
}

namespace sim {

NTSTATUS SetSystemPowerState(SYSTEM_POWER_STATE state)
{
    km::PnpOperation operation("sim::SetSystemPowerState");
    SYSTEM_POWER_STATE now;
    {
        std::lock_guard<std::mutex> lock(g_powerLock);
        now = g_systemState;
    }
    const bool wake = state == PowerSystemWorking;
    if (state <= PowerSystemUnspecified || state >= PowerSystemShutdown ||
        wake == (now == PowerSystemWorking)) {
        ReportViolation(Rule::SimulationMisuse, "sim::SetSystemPowerState",
                        "S%d follows S%d: the machine sleeps from the working state and wakes "
                        "from a sleeping one",
                        static_cast<int>(state) - 1, static_cast<int>(now) - 1);
    }
    if (!wake) {
        std::vector<km::DevNode*> queried;
        for (km::DevNode* node : PoweredNodesLocked(true)) {
            const NTSTATUS status = SendSystemPowerIrp(*node, IRP_MN_QUERY_POWER, state);
            if (!NT_SUCCESS(status)) {
                // The veto: the devices queried stay in the working state.
                for (auto it = queried.rbegin(); it != queried.rend(); ++it) {
                    SendSystemPowerIrp(**it, IRP_MN_SET_POWER, PowerSystemWorking);
                }
                return status;
            }
            queried.push_back(node);
        }
    }
    for (km::DevNode* node : PoweredNodesLocked(!wake)) {
        SendSystemPowerIrp(*node, IRP_MN_SET_POWER, state);
    }
    std::lock_guard<std::mutex> lock(g_powerLock);
    g_systemState = state;
    return STATUS_SUCCESS;
}

SYSTEM_POWER_STATE SystemPowerStateNow()
{
    std::lock_guard<std::mutex> lock(g_powerLock);
    return g_systemState;
}

DEVICE_POWER_STATE ReportedDevicePowerState(PDEVICE_OBJECT device)
{
    std::lock_guard<std::mutex> lock(g_powerLock);
    auto found = g_reported.find(device);
    return found == g_reported.end() ? PowerDeviceD0 : found->second;
}

} // namespace sim
