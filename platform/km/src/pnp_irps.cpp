// The PnP manager's IRPs: each goes to the top of a device's stack with the
// initial status STATUS_NOT_SUPPORTED and is waited for; the answer is
// checked as Driver Verifier checks it. The send hook of IofCallDriver
// checks every PnP and power IRP a driver sends or passes down.
#include "pnp_state.h"

#include <sim/verifier.h>

#include <unordered_map>

namespace {

// PnP IRPs the PnP manager sent and has not got back.
struct InFlight
{
    PDEVICE_OBJECT pdo;
    bool reachedPdo = false;
};

std::mutex g_inFlightLock;
std::unordered_map<const IRP*, InFlight> g_inFlight;

const char* MinorName(UCHAR minor)
{
    static const char* const kNames[] = {
        "START_DEVICE",           "QUERY_REMOVE_DEVICE",
        "REMOVE_DEVICE",          "CANCEL_REMOVE_DEVICE",
        "STOP_DEVICE",            "QUERY_STOP_DEVICE",
        "CANCEL_STOP_DEVICE",     "QUERY_DEVICE_RELATIONS",
        "QUERY_INTERFACE",        "QUERY_CAPABILITIES",
        "QUERY_RESOURCES",        "QUERY_RESOURCE_REQUIREMENTS",
        "QUERY_DEVICE_TEXT",      "FILTER_RESOURCE_REQUIREMENTS",
        "0x0E",                   "READ_CONFIG",
        "WRITE_CONFIG",           "EJECT",
        "SET_LOCK",               "QUERY_ID",
        "QUERY_PNP_DEVICE_STATE", "QUERY_BUS_INFORMATION",
        "DEVICE_USAGE_NOTIFICATION", "SURPRISE_REMOVAL",
    };
    return minor < std::size(kNames) ? kNames[minor] : "(unknown)";
}

// The IRPs every stack must answer, the bus driver at its bottom last.
bool MustReachPdo(UCHAR minor)
{
    switch (minor) {
    case IRP_MN_REMOVE_DEVICE:
    case IRP_MN_SURPRISE_REMOVAL:
    case IRP_MN_CANCEL_REMOVE_DEVICE:
    case IRP_MN_CANCEL_STOP_DEVICE:
    case IRP_MN_STOP_DEVICE: return true;
    default: return false;
    }
}

bool MustNotFail(UCHAR minor)
{
    return minor == IRP_MN_REMOVE_DEVICE || minor == IRP_MN_SURPRISE_REMOVAL ||
           minor == IRP_MN_CANCEL_REMOVE_DEVICE || minor == IRP_MN_CANCEL_STOP_DEVICE;
}

bool MustBeHandled(UCHAR minor)
{
    return minor <= IRP_MN_CANCEL_STOP_DEVICE || minor == IRP_MN_SURPRISE_REMOVAL;
}

NTSTATUS SignalSent(PDEVICE_OBJECT, PIRP, PVOID context)
{
    KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

void CheckAnswer(km::DevNode& node, UCHAR minor, NTSTATUS status, bool reachedPdo)
{
    const std::string path(node.InstancePath().begin(), node.InstancePath().end());
    if (status == STATUS_INVALID_DEVICE_REQUEST) {
        sim::ReportViolation(sim::Rule::PnpIrpNotSupportedChanged, "IRP_MJ_PNP",
                             "IRP_MN_%s to %s came back with STATUS_INVALID_DEVICE_REQUEST: a "
                             "driver that does not handle a PnP IRP leaves STATUS_NOT_SUPPORTED",
                             MinorName(minor), path.c_str());
    }
    if (MustBeHandled(minor) && status == STATUS_NOT_SUPPORTED) {
        sim::ReportViolation(sim::Rule::PnpIrpNotHandled, "IRP_MJ_PNP",
                             "IRP_MN_%s to %s came back with STATUS_NOT_SUPPORTED: no driver "
                             "of the stack handled it",
                             MinorName(minor), path.c_str());
    }
    if (node.stackBuilt && (MustReachPdo(minor) || (minor == IRP_MN_START_DEVICE &&
                                                    NT_SUCCESS(status))) &&
        !reachedPdo) {
        sim::ReportViolation(sim::Rule::PnpIrpNotPassedDown, "IRP_MJ_PNP",
                             "IRP_MN_%s to %s was completed above the physical device object "
                             "%p: function and filter drivers pass it down",
                             MinorName(minor), path.c_str(), static_cast<void*>(node.pdo));
    }
    if (MustNotFail(minor) && !NT_SUCCESS(status)) {
        sim::ReportViolation(sim::Rule::PnpIrpMustNotFail, "IRP_MJ_PNP",
                             "IRP_MN_%s to %s failed with 0x%08X", MinorName(minor),
                             path.c_str(), static_cast<unsigned>(status));
    }
}

} // namespace

namespace km {

PDEVICE_OBJECT StackTopOf(DevNode& node)
{
    if (node.stackBuilt) {
        return IoGetAttachedDeviceReference(node.pdo);
    }
    ObReferenceObject(node.pdo);
    return node.pdo;
}

NTSTATUS SendPnpIrp(DevNode& node, UCHAR minor, const IO_STACK_LOCATION& parameters,
                    ULONG_PTR* information)
{
    PDEVICE_OBJECT top = StackTopOf(node);
    PIRP irp = IoAllocateIrp(top->StackSize, FALSE);
    if (irp == nullptr) {
        ObDereferenceObject(top);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    irp->IoStatus.Information = 0;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_PNP;
    next->MinorFunction = minor;
    next->Parameters = parameters.Parameters;
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IoSetCompletionRoutine(irp, &SignalSent, &done, TRUE, TRUE, TRUE);
    {
        std::lock_guard<std::mutex> lock(g_inFlightLock);
        g_inFlight[irp] = InFlight{node.pdo};
    }
    IofCallDriver(top, irp);
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    bool reachedPdo;
    {
        std::lock_guard<std::mutex> lock(g_inFlightLock);
        reachedPdo = g_inFlight[irp].reachedPdo;
        g_inFlight.erase(irp);
    }
    const NTSTATUS status = irp->IoStatus.Status;
    if (information != nullptr) {
        *information = irp->IoStatus.Information;
    }
    IoFreeIrp(irp);
    ObDereferenceObject(top);
    CheckAnswer(node, minor, status, reachedPdo);
    return status;
}

NTSTATUS SendPnpIrp(DevNode& node, UCHAR minor, ULONG_PTR* information)
{
    IO_STACK_LOCATION parameters{};
    return SendPnpIrp(node, minor, parameters, information);
}

void CheckPnpPowerIrpSent(PDEVICE_OBJECT device, PIRP irp, bool firstSend)
{
    const PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
    if (stack->MajorFunction != IRP_MJ_PNP && stack->MajorFunction != IRP_MJ_POWER) {
        return;
    }
    const bool pnp = stack->MajorFunction == IRP_MJ_PNP;
    const NTSTATUS status = irp->IoStatus.Status;
    if (firstSend && status != STATUS_NOT_SUPPORTED) {
        sim::ReportViolation(sim::Rule::PnpIrpInitialStatus, "IofCallDriver",
                             "%s IRP %p (minor 0x%02x) is sent with status 0x%08X; a new PnP "
                             "or power IRP starts with STATUS_NOT_SUPPORTED",
                             pnp ? "PnP" : "power", static_cast<void*>(irp),
                             stack->MinorFunction, static_cast<unsigned>(status));
    }
    if (!pnp) {
        if (KeGetCurrentIrql() >= DISPATCH_LEVEL && (device->Flags & DO_POWER_PAGABLE) != 0) {
            sim::ReportViolation(sim::Rule::PowerIrpAtDispatchToPagable, "IofCallDriver",
                                 "power IRP %p is sent at DISPATCH_LEVEL to device %p, which "
                                 "has DO_POWER_PAGABLE set",
                                 static_cast<void*>(irp), static_cast<void*>(device));
        }
        return;
    }
    if (!firstSend && !NT_SUCCESS(status) && status != STATUS_NOT_SUPPORTED) {
        sim::ReportViolation(sim::Rule::PnpIrpFailedAndPassedDown, "IofCallDriver",
                             "IRP_MN_%s %p is passed down to device %p with failure 0x%08X: a "
                             "driver that fails a PnP IRP completes it",
                             MinorName(stack->MinorFunction), static_cast<void*>(irp),
                             static_cast<void*>(device), static_cast<unsigned>(status));
    }
    std::lock_guard<std::mutex> lock(g_inFlightLock);
    auto found = g_inFlight.find(irp);
    if (found != g_inFlight.end() && found->second.pdo == device) {
        found->second.reachedPdo = true;
    }
}

void ResetPnpIrps()
{
    std::lock_guard<std::mutex> lock(g_inFlightLock);
    g_inFlight.clear();
}

} // namespace km
