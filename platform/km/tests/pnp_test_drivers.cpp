// The test drivers: plain WDM drivers written as the documentation says,
// with knobs for the faults the verifier must catch.
#include "pnp_test_drivers.h"

#include <initguid.h>
#include <wdmguid.h>

#include <sim/pnp.h>

#include <mutex>

namespace pnptest {

DEFINE_GUID(kTestInterfaceClassDefinition, 0x6d1f0c3a, 0x2b7e, 0x4e51, 0x9a, 0x10, 0x3c, 0x55, 0x21,
            0x7e, 0x0b, 0x42);
// The header's extern declaration gives this const external linkage, so the tests can compare an
// interface's class with it.
const GUID kTestInterfaceClass = kTestInterfaceClassDefinition;

namespace {

constexpr ULONG kTag = 0x74736554; // "Test"

Knobs g_knobs;
// Guards g_log alone; the counters and device pointers below are used without it.
std::mutex g_logLock;
std::vector<std::string> g_log;
// Slot 0 belongs to the bus driver and slot 1 to the function driver, as Index maps them.
int g_entries[2];
int g_unloads[2];
// References taken minus released, so it is back at 0 once a client has returned what it got.
int g_interfaceRefs;
// AddFdo has IoCreateDevice write the two FDO pointers in place, and CreateChild sets the child's.
// They go back to null where the REMOVE handlers delete the device, so a test can tell by them
// that it is gone.
PDEVICE_OBJECT g_busFdo;
PDEVICE_OBJECT g_childPdo;
PDEVICE_OBJECT g_funcFdo;
// With a null operations table the adapter can be compared by address but not used for transfers.
DMA_ADAPTER g_adapter = {1, sizeof(DMA_ADAPTER), nullptr};

enum class Role
{
    BusFdo,
    ChildPdo,
    FuncFdo,
};

// One layout serves all three roles. IoCreateDevice zeroes it, so whatever a role does not set
// stays null or false, such as the child's pdo.
struct Extension
{
    Role role;
    PDEVICE_OBJECT self;
    PDEVICE_OBJECT lower; // FDOs: the device below; the child: its bus FDO
    PDEVICE_OBJECT pdo;   // FDOs: the physical device object
    // Initialised for both FDOs, but only FuncPnp acquires it.
    IO_REMOVE_LOCK removeLock;
    // Filled for the function FDO only, which owns the buffer until its REMOVE frees it.
    UNICODE_STRING interfaceName;
    // Set when a bus relations answer leaves the child out; it tells the child's next REMOVE to
    // delete the device.
    bool childGone;
    SYSTEM_POWER_STATE systemState;
};

Extension* ExtensionOf(PDEVICE_OBJECT device)
{
    return static_cast<Extension*>(device->DeviceExtension);
}

const char* Who(const Extension* extension)
{
    switch (extension->role) {
    case Role::BusFdo: return "bus";
    case Role::ChildPdo: return "child";
    case Role::FuncFdo: return "func";
    }
    return "?";
}

const char* PnpName(UCHAR minor)
{
    switch (minor) {
    case IRP_MN_START_DEVICE: return "START";
    case IRP_MN_QUERY_REMOVE_DEVICE: return "QUERY_REMOVE";
    case IRP_MN_REMOVE_DEVICE: return "REMOVE";
    case IRP_MN_CANCEL_REMOVE_DEVICE: return "CANCEL_REMOVE";
    case IRP_MN_STOP_DEVICE: return "STOP";
    case IRP_MN_QUERY_STOP_DEVICE: return "QUERY_STOP";
    case IRP_MN_CANCEL_STOP_DEVICE: return "CANCEL_STOP";
    case IRP_MN_QUERY_DEVICE_RELATIONS: return "QUERY_RELATIONS";
    case IRP_MN_QUERY_INTERFACE: return "QUERY_INTERFACE";
    case IRP_MN_QUERY_CAPABILITIES: return "QUERY_CAPABILITIES";
    case IRP_MN_QUERY_DEVICE_TEXT: return "QUERY_TEXT";
    case IRP_MN_QUERY_ID: return "QUERY_ID";
    case IRP_MN_QUERY_PNP_DEVICE_STATE: return "QUERY_STATE";
    case IRP_MN_QUERY_BUS_INFORMATION: return "QUERY_BUS_INFORMATION";
    case IRP_MN_SURPRISE_REMOVAL: return "SURPRISE_REMOVAL";
    default: return "OTHER";
    }
}

void Note(const std::string& line)
{
    std::lock_guard<std::mutex> lock(g_logLock);
    g_log.push_back(line);
}

// The status is returned from the parameter, because the IRP may already be freed once
// IoCompleteRequest returns.
NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information)
{
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// Skipping hands this stack location on to the lower driver, so no completion routine can be set
// here and the caller must not touch the IRP afterwards. A status to be sent down has to be in the
// IRP before the call.
NTSTATUS PassDown(Extension* extension, PIRP irp)
{
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(extension->lower, irp);
}

// Stops the completion at this level, which gives the IRP back to ForwardAndWait; its caller must
// then complete the IRP a second time.
NTSTATUS SignalEvent(PDEVICE_OBJECT, PIRP, PVOID context)
{
    KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// The completion-routine wait of a function driver's START.
NTSTATUS ForwardAndWait(Extension* extension, PIRP irp)
{
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    // Copied rather than skipped, because the completion routine is stored in the next stack
    // location.
    IoCopyCurrentIrpStackLocationToNext(irp);
    IoSetCompletionRoutine(irp, &SignalEvent, &done, TRUE, TRUE, TRUE);
    // If the lower driver finished at once, SignalEvent has already run and there is nothing to
    // wait for. The event lives on this stack frame, so returning before a pending IRP signals it
    // would leave the routine a dead pointer.
    if (IoCallDriver(extension->lower, irp) == STATUS_PENDING) {
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    }
    // Read from the IRP, since IoCallDriver may have returned just STATUS_PENDING.
    return irp->IoStatus.Status;
}

// Ends the text with two nulls, so one helper serves both single IDs and the multi-string list
// that hardware IDs need. For "0001" the length is 4: six characters are allocated, five copied
// with the first null, and index 5 gets the second. The block passes to whoever sent the QUERY_ID.
PWCHAR IdString(const wchar_t* text)
{
    const size_t length = wcslen(text);
    auto* buffer =
        static_cast<PWCHAR>(ExAllocatePoolWithTag(PagedPool, (length + 2) * sizeof(WCHAR), kTag));
    RtlCopyMemory(buffer, text, (length + 1) * sizeof(WCHAR));
    buffer[length + 1] = L'\0';
    return buffer;
}

// ---------------------------------------------------------------- the child PDO

VOID NTAPI InterfaceReference(PVOID)
{
    ++g_interfaceRefs;
}

VOID NTAPI InterfaceDereference(PVOID)
{
    --g_interfaceRefs;
}

// Ignores the device description and hands out the same static adapter each time, with a fixed
// count of map registers that the tests check.
PDMA_ADAPTER NTAPI GetAdapter(PVOID, PDEVICE_DESCRIPTION, PULONG mapRegisters)
{
    *mapRegisters = 16;
    return &g_adapter;
}

// The child is the bottom of its stack, so each path completes the IRP here and none passes it
// down. A request it does not handle is completed with the status it came with, so that an answer
// from a driver above survives.
NTSTATUS ChildPnp(Extension* extension, PIRP irp)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    // Saved so that requests without a result of their own keep what is already in the IRP.
    const ULONG_PTR information = irp->IoStatus.Information;
    if (stack->MinorFunction == IRP_MN_START_DEVICE && g_knobs.childLeavesStart) {
        return Complete(irp, irp->IoStatus.Status, information);
    }
    switch (stack->MinorFunction) {
    case IRP_MN_START_DEVICE:
    case IRP_MN_QUERY_REMOVE_DEVICE:
    case IRP_MN_CANCEL_REMOVE_DEVICE:
    case IRP_MN_QUERY_STOP_DEVICE:
    case IRP_MN_STOP_DEVICE:
    case IRP_MN_CANCEL_STOP_DEVICE:
    case IRP_MN_SURPRISE_REMOVAL: return Complete(irp, STATUS_SUCCESS, information);
    case IRP_MN_REMOVE_DEVICE:
        Complete(irp, STATUS_SUCCESS, information);
        // A REMOVE does not by itself mean that the hardware is gone. While the bus still reports
        // the child its PDO stays, and BusPnp deletes it with the bus; after a relations answer
        // without it, this is the place to delete it.
        if (extension->childGone) {
            if (g_childPdo == extension->self) {
                g_childPdo = nullptr;
            }
            IoDeleteDevice(extension->self);
        }
        return STATUS_SUCCESS;
    case IRP_MN_QUERY_ID:
        switch (stack->Parameters.QueryId.IdType) {
        case BusQueryDeviceID:
        // Both ID types get the same text; the second null that IdString adds makes it a valid
        // list of one.
        case BusQueryHardwareIDs:
            return Complete(irp, STATUS_SUCCESS,
                            reinterpret_cast<ULONG_PTR>(IdString(kChildDeviceId)));
        case BusQueryInstanceID:
            return Complete(irp, STATUS_SUCCESS, reinterpret_cast<ULONG_PTR>(IdString(L"0001")));
        // Other ID types count as not answered, so no buffer is allocated for them.
        default: return Complete(irp, irp->IoStatus.Status, information);
        }
    case IRP_MN_QUERY_CAPABILITIES:
        stack->Parameters.DeviceCapabilities.Capabilities->SurpriseRemovalOK = TRUE;
        return Complete(irp, STATUS_SUCCESS, information);
    case IRP_MN_QUERY_INTERFACE:
        // The size is checked before anything is written, because the interface structure is the
        // caller's buffer.
        if (IsEqualGUID(*stack->Parameters.QueryInterface.InterfaceType,
                        GUID_BUS_INTERFACE_STANDARD) &&
            stack->Parameters.QueryInterface.Size >= sizeof(BUS_INTERFACE_STANDARD)) {
            auto* bus = reinterpret_cast<PBUS_INTERFACE_STANDARD>(
                stack->Parameters.QueryInterface.Interface);
            bus->Size = sizeof *bus;
            bus->Version = 1;
            bus->Context = extension;
            bus->InterfaceReference = &InterfaceReference;
            bus->InterfaceDereference = &InterfaceDereference;
            bus->GetDmaAdapter = &GetAdapter;
            // The interface is handed out with one reference already taken, which the caller gives
            // back through InterfaceDereference.
            InterfaceReference(extension);
            return Complete(irp, STATUS_SUCCESS, information);
        }
        return Complete(irp, irp->IoStatus.Status, information);
    case IRP_MN_QUERY_DEVICE_TEXT:
        // The fault is in replacing the status: a driver that has no device text should leave it
        // as it came, as the line after this block does.
        if (g_knobs.childAnswersInvalid) {
            return Complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
        }
        return Complete(irp, irp->IoStatus.Status, information);
    default: return Complete(irp, irp->IoStatus.Status, information);
    }
}

NTSTATUS ChildPower(Extension*, PIRP irp)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    // Called while this stack location is still current, hence before any of the completions
    // below.
    PoStartNextPowerIrp(irp);
    if (stack->MinorFunction == IRP_MN_SET_POWER &&
        stack->Parameters.Power.Type == DevicePowerState) {
        // The new device state is reported to the power manager before the IRP completes.
        PoSetPowerState(IoGetCurrentIrpStackLocation(irp)->DeviceObject, DevicePowerState,
                        stack->Parameters.Power.State);
    }
    if (stack->MinorFunction == IRP_MN_SET_POWER &&
        stack->Parameters.Power.Type == SystemPowerState && g_knobs.childFailsSystemSet) {
        return Complete(irp, STATUS_UNSUCCESSFUL, 0);
    }
    // The child agrees to system and device requests alike; other minors keep their incoming
    // status.
    if (stack->MinorFunction == IRP_MN_SET_POWER || stack->MinorFunction == IRP_MN_QUERY_POWER) {
        return Complete(irp, STATUS_SUCCESS, 0);
    }
    return Complete(irp, irp->IoStatus.Status, irp->IoStatus.Information);
}

// ---------------------------------------------------------------- the bus FDO

NTSTATUS CreateChild(Extension* bus)
{
    PDEVICE_OBJECT child = nullptr;
    // A PDO must have a name, so the system is asked to generate one in place of the null name
    // argument.
    const NTSTATUS status =
        IoCreateDevice(bus->self->DriverObject, sizeof(Extension), nullptr,
                       FILE_DEVICE_BUS_EXTENDER, FILE_AUTOGENERATED_DEVICE_NAME, FALSE, &child);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    Extension* extension = ExtensionOf(child);
    extension->role = Role::ChildPdo;
    extension->self = child;
    extension->lower = bus->self;
    // The I/O manager clears this flag only for devices created in DriverEntry; here the driver
    // must do it, or nothing can attach to or open the child.
    child->Flags &= ~DO_DEVICE_INITIALIZING;
    g_childPdo = child;
    return STATUS_SUCCESS;
}

NTSTATUS BusRelationsAnswer(PIRP irp)
{
    // The knob plays the hardware: with it off, the child's device object still exists but is not
    // reported.
    const bool report = g_knobs.childPresent && g_childPdo != nullptr;
    // DEVICE_RELATIONS already has room for one object, which is the most this bus reports.
    auto* relations = static_cast<PDEVICE_RELATIONS>(
        ExAllocatePoolWithTag(PagedPool, sizeof(DEVICE_RELATIONS), kTag));
    relations->Count = 0;
    if (report) {
        // Each reported PDO carries a reference that the PnP manager drops when it has read the
        // list.
        ObReferenceObject(g_childPdo);
        relations->Objects[relations->Count++] = g_childPdo;
    } else if (g_childPdo != nullptr) {
        // Only marked here: the child's stack is still attached and has yet to see its REMOVE,
        // which does the deleting.
        ExtensionOf(g_childPdo)->childGone = true;
    }
    // An empty list is still a successful answer. The block now belongs to the PnP manager.
    irp->IoStatus.Information = reinterpret_cast<ULONG_PTR>(relations);
    irp->IoStatus.Status = STATUS_SUCCESS;
    return STATUS_SUCCESS;
}

NTSTATUS BusPnp(Extension* extension, PIRP irp)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    switch (stack->MinorFunction) {
    case IRP_MN_START_DEVICE: {
        // The devices below must be started first, so the bus does its own start work on the way
        // back up.
        const NTSTATUS status = ForwardAndWait(extension, irp);
        // A stop followed by a start finds the child still there and keeps the same PDO, so the
        // PnP manager sees no new device.
        if (NT_SUCCESS(status) && g_childPdo == nullptr) {
            CreateChild(extension);
        }
        return Complete(irp, status, 0);
    }
    case IRP_MN_QUERY_DEVICE_RELATIONS:
        // Relations of other types go down with their status untouched.
        if (stack->Parameters.QueryDeviceRelations.Type == BusRelations) {
            BusRelationsAnswer(irp);
        }
        return PassDown(extension, irp);
    case IRP_MN_REMOVE_DEVICE: {
        // The IRP goes down while this device is still attached; detaching and deleting come after
        // it.
        const NTSTATUS status = PassDown(extension, irp);
        if (g_childPdo != nullptr) {
            IoDeleteDevice(g_childPdo); // its stack was removed before this one
            g_childPdo = nullptr;
        }
        IoDetachDevice(extension->lower);
        IoDeleteDevice(extension->self);
        g_busFdo = nullptr;
        return status;
    }
    case IRP_MN_QUERY_REMOVE_DEVICE:
        // A veto ends at this driver, and those below do not see the query.
        if (g_knobs.busVetoesQueryRemove) {
            return Complete(irp, STATUS_UNSUCCESSFUL, 0);
        }
        // A driver that has handled the request marks it successful before passing it on.
        irp->IoStatus.Status = STATUS_SUCCESS;
        return PassDown(extension, irp);
    case IRP_MN_QUERY_STOP_DEVICE:
    case IRP_MN_STOP_DEVICE:
    case IRP_MN_CANCEL_STOP_DEVICE:
    case IRP_MN_CANCEL_REMOVE_DEVICE:
    case IRP_MN_SURPRISE_REMOVAL:
        irp->IoStatus.Status = STATUS_SUCCESS;
        return PassDown(extension, irp);
    default: return PassDown(extension, irp);
    }
}

// ---------------------------------------------------------------- the function FDO

NTSTATUS FuncPnp(Extension* extension, PIRP irp)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    // The IRP itself is the tag, so the release must name the same IRP. Once REMOVE has begun to
    // wait on the lock, acquiring fails and the request is completed here without touching the
    // device.
    NTSTATUS status = IoAcquireRemoveLock(&extension->removeLock, irp);
    if (!NT_SUCCESS(status)) {
        return Complete(irp, status, 0);
    }
    switch (stack->MinorFunction) {
    case IRP_MN_START_DEVICE:
        status = ForwardAndWait(extension, irp);
        // The failure comes after the lower driver has started, so the log still shows "child
        // START".
        if (NT_SUCCESS(status) && g_knobs.funcFailsStart) {
            status = STATUS_UNSUCCESSFUL;
        }
        if (NT_SUCCESS(status)) {
            // Enabled only after a successful start, so that clients cannot find an interface
            // whose device is not running.
            IoSetDeviceInterfaceState(&extension->interfaceName, TRUE);
        }
        // SignalEvent stopped the first completion, so the IRP has to be completed again here, on
        // failure as well.
        Complete(irp, status, 0);
        break;
    case IRP_MN_QUERY_REMOVE_DEVICE:
    case IRP_MN_QUERY_STOP_DEVICE: {
        const bool veto = stack->MinorFunction == IRP_MN_QUERY_REMOVE_DEVICE
                              ? g_knobs.funcVetoesQueryRemove
                              : g_knobs.funcVetoesQueryStop;
        if (veto) {
            Complete(irp, STATUS_UNSUCCESSFUL, 0);
            break;
        }
        irp->IoStatus.Status = STATUS_SUCCESS;
        status = PassDown(extension, irp);
        break;
    }
    case IRP_MN_SURPRISE_REMOVAL:
        // Clients stop finding the interface before the drivers below hear of the removal.
        IoSetDeviceInterfaceState(&extension->interfaceName, FALSE);
        if (g_knobs.funcFailsSurprise) {
            Complete(irp, STATUS_UNSUCCESSFUL, 0);
            break;
        }
        irp->IoStatus.Status = STATUS_SUCCESS;
        status = PassDown(extension, irp);
        break;
    case IRP_MN_REMOVE_DEVICE:
        if (g_knobs.funcLeaksRemoveLock) {
            // The address of g_knobs serves purely as a tag that differs from the IRP.
            IoAcquireRemoveLock(&extension->removeLock, &g_knobs); // never released
            IoReleaseRemoveLock(&extension->removeLock, irp);
            return Complete(irp, STATUS_SUCCESS, 0); // the leak is the test's point
        }
        // Gives back this IRP's own acquisition and blocks until all the other holders have
        // released theirs. After it, nothing else is using the extension, and the common release
        // at the end must not run.
        IoReleaseRemoveLockAndWait(&extension->removeLock, irp);
        // After a surprise removal the interface is already disabled; the second call then fails
        // without another notification, and its result is ignored.
        IoSetDeviceInterfaceState(&extension->interfaceName, FALSE);
        RtlFreeUnicodeString(&extension->interfaceName);
        // Completes the IRP here with the FDO still attached, so the drivers below do not learn of
        // the removal.
        if (g_knobs.funcKeepsRemove) {
            return Complete(irp, STATUS_SUCCESS, 0);
        }
        irp->IoStatus.Status = STATUS_SUCCESS;
        status = PassDown(extension, irp);
        IoDetachDevice(extension->lower);
        IoDeleteDevice(extension->self);
        g_funcFdo = nullptr;
        // Returns directly, because the lock's last release is done and the extension has been
        // deleted.
        return status;
    case IRP_MN_QUERY_CAPABILITIES:
        // A failed IRP should be completed where it fails; here it travels on with the failure in
        // it.
        if (g_knobs.funcFailsAndPasses) {
            irp->IoStatus.Status = STATUS_UNSUCCESSFUL;
        }
        status = PassDown(extension, irp);
        break;
    case IRP_MN_STOP_DEVICE:
    case IRP_MN_CANCEL_STOP_DEVICE:
    case IRP_MN_CANCEL_REMOVE_DEVICE:
        irp->IoStatus.Status = STATUS_SUCCESS;
        status = PassDown(extension, irp);
        break;
    default: status = PassDown(extension, irp); break;
    }
    // The lower driver may have completed the IRP by now, but it is used here only as a tag.
    // Holding the lock until this point keeps a concurrent REMOVE from deleting the extension.
    IoReleaseRemoveLock(&extension->removeLock, irp);
    return status;
}

// The power policy: a system IRP down to sleep asks for D3 first and passes
// the system IRP on once the device is in it; waking, the system IRP goes
// down first and D0 is requested on its way back.
VOID NTAPI SleepDeviceDone(PDEVICE_OBJECT, UCHAR, POWER_STATE, PVOID context,
                           PIO_STATUS_BLOCK status)
{
    PIRP systemIrp = static_cast<PIRP>(context);
    // The system IRP was held and not forwarded, so its current stack location still names the
    // function FDO.
    Extension* extension = ExtensionOf(IoGetCurrentIrpStackLocation(systemIrp)->DeviceObject);
    // If the device could not reach D3, the system IRP fails with the same status and does not go
    // down.
    if (!NT_SUCCESS(status->Status)) {
        Complete(systemIrp, status->Status, 0);
        return;
    }
    IoSkipCurrentIrpStackLocation(systemIrp);
    PoCallDriver(extension->lower, systemIrp);
}

// Resumes the completion that SystemWakeBack stopped. The result of the D0 request is not looked
// at, so the system IRP keeps the status set below.
VOID NTAPI WakeDeviceDone(PDEVICE_OBJECT, UCHAR, POWER_STATE, PVOID context, PIO_STATUS_BLOCK)
{
    IoCompleteRequest(static_cast<PIRP>(context), IO_NO_INCREMENT);
}

NTSTATUS SystemWakeBack(PDEVICE_OBJECT device, PIRP irp, PVOID)
{
    if (irp->PendingReturned) {
        IoMarkIrpPending(irp);
    }
    POWER_STATE d0;
    d0.DeviceState = PowerDeviceD0;
    // The request is addressed to the PDO but enters at the top of the stack, so FuncPower sees
    // this D0 IRP too and passes it on. The system IRP travels along as the context.
    PoRequestPowerIrp(ExtensionOf(device)->pdo, IRP_MN_SET_POWER, d0, &WakeDeviceDone, irp,
                      nullptr);
    // Holds the system IRP until WakeDeviceDone completes it, so waking is not reported before the
    // D0 request has finished.
    return STATUS_MORE_PROCESSING_REQUIRED;
}

NTSTATUS FuncPower(Extension* extension, PIRP irp)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    PoStartNextPowerIrp(irp);
    // Only system queries are vetoed; device queries go on down.
    if (stack->MinorFunction == IRP_MN_QUERY_POWER && g_knobs.funcVetoesQueryPower &&
        stack->Parameters.Power.Type == SystemPowerState) {
        return Complete(irp, STATUS_UNSUCCESSFUL, 0);
    }
    // Queries and device power IRPs need no policy, among them the D0 and D3 requests this driver
    // makes itself.
    if (stack->MinorFunction != IRP_MN_SET_POWER ||
        stack->Parameters.Power.Type != SystemPowerState) {
        IoSkipCurrentIrpStackLocation(irp);
        return PoCallDriver(extension->lower, irp);
    }
    const SYSTEM_POWER_STATE state = stack->Parameters.Power.State.SystemState;
    // Both paths below finish the IRP later and return STATUS_PENDING, so it must be marked before
    // it is given away or held.
    IoMarkIrpPending(irp);
    if (state == PowerSystemWorking) {
        IoCopyCurrentIrpStackLocationToNext(irp);
        IoSetCompletionRoutine(irp, &SystemWakeBack, nullptr, TRUE, TRUE, TRUE);
        PoCallDriver(extension->lower, irp);
        return STATUS_PENDING;
    }
    POWER_STATE d3;
    d3.DeviceState = PowerDeviceD3;
    // The IRP stays at this stack location until SleepDeviceDone sends it down or fails it.
    PoRequestPowerIrp(extension->pdo, IRP_MN_SET_POWER, d3, &SleepDeviceDone, irp, nullptr);
    return STATUS_PENDING;
}

// ---------------------------------------------------------------- dispatch

void LogIrp(Extension* extension, PIRP irp)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    std::string line = Who(extension);
    if (stack->MajorFunction == IRP_MJ_PNP) {
        line += std::string(" ") + PnpName(stack->MinorFunction);
    } else {
        // The entry points route only PnP and power IRPs here, so anything that is not PnP is
        // power.
        const bool system = stack->Parameters.Power.Type == SystemPowerState;
        line += system ? " S-" : " D-";
        line += stack->MinorFunction == IRP_MN_SET_POWER ? "SET " : "QUERY ";
        // The number is the enum's value, not the state's digit: D0 is written as 1 and D3 as 4.
        line +=
            std::to_string(system ? static_cast<int>(stack->Parameters.Power.State.SystemState)
                                  : static_cast<int>(stack->Parameters.Power.State.DeviceState));
    }
    Note(line);
}

// Both drivers share this entry, and the role in the extension picks the handler. Logging comes
// first, so requests that a knob then vetoes or fails are recorded as well.
NTSTATUS DispatchPnp(PDEVICE_OBJECT device, PIRP irp)
{
    Extension* extension = ExtensionOf(device);
    LogIrp(extension, irp);
    switch (extension->role) {
    case Role::BusFdo: return BusPnp(extension, irp);
    case Role::ChildPdo: return ChildPnp(extension, irp);
    case Role::FuncFdo: return FuncPnp(extension, irp);
    }
    return STATUS_UNSUCCESSFUL;
}

NTSTATUS DispatchPower(PDEVICE_OBJECT device, PIRP irp)
{
    Extension* extension = ExtensionOf(device);
    LogIrp(extension, irp);
    switch (extension->role) {
    case Role::ChildPdo: return ChildPower(extension, irp);
    case Role::FuncFdo: return FuncPower(extension, irp);
    case Role::BusFdo:
        // The bus has no power policy of its own: it releases the next power IRP and passes this
        // one down.
        PoStartNextPowerIrp(irp);
        IoSkipCurrentIrpStackLocation(irp);
        return PoCallDriver(extension->lower, irp);
    }
    return STATUS_UNSUCCESSFUL;
}

NTSTATUS AddFdo(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo, Role role, PDEVICE_OBJECT* fdo)
{
    NTSTATUS status = IoCreateDevice(driver, sizeof(Extension), nullptr, FILE_DEVICE_UNKNOWN,
                                     FILE_DEVICE_SECURE_OPEN, FALSE, fdo);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    Extension* extension = ExtensionOf(*fdo);
    extension->role = role;
    extension->self = *fdo;
    extension->pdo = pdo;
    IoInitializeRemoveLock(&extension->removeLock, kTag, 0, 0);
    // The interface is registered on the PDO, since an FDO is refused. Doing it before the attach
    // means that a failure has just the device object to undo.
    if (role == Role::FuncFdo) {
        status = IoRegisterDeviceInterface(pdo, &kTestInterfaceClass, nullptr,
                                           &extension->interfaceName);
        if (!NT_SUCCESS(status)) {
            IoDeleteDevice(*fdo);
            return status;
        }
    }
    // The device that attach returns is the next one down, the target of PassDown and of
    // PoCallDriver.
    extension->lower = IoAttachDeviceToDeviceStack(*fdo, pdo);
    (*fdo)->Flags |= DO_POWER_PAGABLE;
    (*fdo)->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}

NTSTATUS BusAddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo)
{
    return AddFdo(driver, pdo, Role::BusFdo, &g_busFdo);
}

NTSTATUS FuncAddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo)
{
    return AddFdo(driver, pdo, Role::FuncFdo, &g_funcFdo);
}

VOID NTAPI BusUnload(PDRIVER_OBJECT)
{
    ++g_unloads[0];
}

VOID NTAPI FuncUnload(PDRIVER_OBJECT)
{
    ++g_unloads[1];
}

NTSTATUS BusEntry(PDRIVER_OBJECT driver, PUNICODE_STRING)
{
    ++g_entries[0];
    driver->DriverExtension->AddDevice = &BusAddDevice;
    driver->DriverUnload = &BusUnload;
    driver->MajorFunction[IRP_MJ_PNP] = &DispatchPnp;
    driver->MajorFunction[IRP_MJ_POWER] = &DispatchPower;
    return STATUS_SUCCESS;
}

NTSTATUS FuncEntry(PDRIVER_OBJECT driver, PUNICODE_STRING)
{
    ++g_entries[1];
    driver->DriverExtension->AddDevice = &FuncAddDevice;
    driver->DriverUnload = &FuncUnload;
    driver->MajorFunction[IRP_MJ_PNP] = &DispatchPnp;
    driver->MajorFunction[IRP_MJ_POWER] = &DispatchPower;
    return STATUS_SUCCESS;
}

// Any name other than "bus" counts as the function driver.
int Index(const char* driver)
{
    return std::string(driver) == "bus" ? 0 : 1;
}

} // namespace

Knobs& TheKnobs()
{
    return g_knobs;
}

// Returns a copy made under the lock, so a test can compare it while drivers go on logging.
std::vector<std::string> Log()
{
    std::lock_guard<std::mutex> lock(g_logLock);
    return g_log;
}

void ClearLog()
{
    std::lock_guard<std::mutex> lock(g_logLock);
    g_log.clear();
}

// The state is reset before the drivers are registered, because registering can load and start one
// at once for a device that is already waiting. It also means that knobs have to be set after this
// call.
void RegisterTestDrivers()
{
    g_knobs = Knobs{};
    ClearLog();
    g_entries[0] = g_entries[1] = 0;
    g_unloads[0] = g_unloads[1] = 0;
    g_interfaceRefs = 0;
    g_busFdo = g_childPdo = g_funcFdo = nullptr;
    sim::RegisterDriver({L"q57tbus", &BusEntry, {kBusDeviceId}});
    sim::RegisterDriver({L"q57tfunc", &FuncEntry, {kChildDeviceId}});
}

PDEVICE_OBJECT PlugInTestBus()
{
    sim::RootDeviceSpec spec;
    spec.deviceId = kBusDeviceId;
    spec.hardwareIds = {kBusDeviceId};
    return sim::PlugInRootDevice(spec);
}

PDEVICE_OBJECT BusFdo()
{
    return g_busFdo;
}

PDEVICE_OBJECT ChildPdo()
{
    return g_childPdo;
}

PDEVICE_OBJECT FuncFdo()
{
    return g_funcFdo;
}

// To be called only while the function device exists, as the lock lives in its extension.
PIO_REMOVE_LOCK FuncRemoveLock()
{
    return &ExtensionOf(g_funcFdo)->removeLock;
}

int DriverEntries(const char* driver)
{
    return g_entries[Index(driver)];
}

int Unloads(const char* driver)
{
    return g_unloads[Index(driver)];
}

PDMA_ADAPTER ChildDmaAdapter()
{
    return &g_adapter;
}

int ChildInterfaceReferences()
{
    return g_interfaceRefs;
}

} // namespace pnptest
