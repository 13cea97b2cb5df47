// The FDO's power machine: one context per SET_POWER or QUERY_POWER, driven
// by the request's arrival, its return from the stack below and the end of
// the device power request it asked for. A system request to a more awake
// state goes down first and asks for D0 on its way up; one to a sleeping
// state asks for the device state first and goes down afterwards. A system
// SET_POWER is never failed: the power manager cannot refuse it.

#include "USBdrv/power/DrvPower.h"

#include "USBdrv/PoolTags.h"
#include "USBdrv/device/DrvDevice.h"
#include "USBdrv/pnp/DrvPnp.h"

namespace {

enum PowerStep : int32_t
{
    PWR_BEGIN,
    PWR_S_UP_PASSED,
    PWR_S_UP_WAIT_DEVICE,
    PWR_S_DOWN_WAIT_DEVICE,
    PWR_S_DOWN_PASSED,
    PWR_D_UP_PASSED,
    PWR_D_DOWN_PASSED,
    PWR_D_QUERY_UP_PASSED,
    PWR_D_QUERY_PASSED,
    PWR_STEPS
};

enum PowerEvent : uint32_t
{
    PWR_EV_NEW,
    PWR_EV_REQUEST_DONE,
    PWR_EV_DEVICE_DONE,
    PWR_EVENTS
};

struct PowerContext
{
    DrvFdoExtension* extension;
    PIRP request;
    int32_t step;
    NTSTATUS status;
    uint32_t deviceState;
    uint8_t minorFunction;
};

using PowerAction = NTSTATUS(PowerContext* context, PowerEvent event);

IO_COMPLETION_ROUTINE PowerRequestDone;
REQUEST_POWER_COMPLETE DevicePowerDone;

PIO_STACK_LOCATION StackOf(const PowerContext* context)
{
    return IoGetCurrentIrpStackLocation(context->request);
}

bool IsSystemRequest(const PowerContext* context)
{
    return StackOf(context)->Parameters.Power.Type == SystemPowerState;
}

bool IsSet(const PowerContext* context)
{
    return StackOf(context)->MinorFunction == IRP_MN_SET_POWER;
}

uint32_t NewSystemState(const PowerContext* context)
{
    return static_cast<uint32_t>(StackOf(context)->Parameters.Power.State.SystemState);
}

uint32_t NewDeviceState(const PowerContext* context)
{
    return static_cast<uint32_t>(StackOf(context)->Parameters.Power.State.DeviceState);
}

void ReportDeviceState(DrvFdoExtension* extension, uint32_t state)
{
    POWER_STATE reported;
    reported.DeviceState = static_cast<DEVICE_POWER_STATE>(state);
    PoSetPowerState(extension->deviceObject, DevicePowerState, reported);
}

NTSTATUS Finish(PowerContext* context, PowerEvent event)
{
    PIRP request = context->request;
    DrvFdoExtension* extension = context->extension;
    const NTSTATUS status = context->status;
    PoStartNextPowerIrp(request);
    ExFreePoolWithTag(context, POOLTAG_PNP);
    if (event != PWR_EV_REQUEST_DONE) {
        request->IoStatus.Status = status;
        IoCompleteRequest(request, IO_NO_INCREMENT);
    }
    // The acquisition the dispatch made for this request.
    RemoveLockRelease(&extension->removeLock);
    return event == PWR_EV_REQUEST_DONE ? status : STATUS_PENDING;
}

NTSTATUS PassRequestDown(PowerContext* context)
{
    IoCopyCurrentIrpStackLocationToNext(context->request);
    IoSetCompletionRoutine(context->request, &PowerRequestDone, context, TRUE, TRUE, TRUE);
    PoCallDriver(context->extension->lowerDevice, context->request);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

NTSTATUS SystemDownDeviceDone(PowerContext* context, PowerEvent event);

// D0 for the working state, otherwise the deeper of D3 and what the
// capabilities map the system state to.
NTSTATUS MapAndRequest(PowerContext* context, PowerEvent event)
{
    DrvFdoExtension* extension = context->extension;
    const uint32_t system = NewSystemState(context);
    uint32_t device = PowerDeviceD0;
    if (system != PowerSystemWorking) {
        device = PowerDeviceD3;
        if (system<PowerSystemMaximum&& static_cast<uint32_t>(
                extension->capabilities.DeviceState[system])>
                device) {
            device = static_cast<uint32_t>(extension->capabilities.DeviceState[system]);
        }
    }
    context->deviceState = device;
    context->minorFunction = StackOf(context)->MinorFunction;
    POWER_STATE state;
    state.DeviceState = static_cast<DEVICE_POWER_STATE>(device);
    const NTSTATUS status = PoRequestPowerIrp(extension->physicalDevice, context->minorFunction,
                                              state, &DevicePowerDone, context, nullptr);
    if (NT_SUCCESS(status)) {
        return STATUS_MORE_PROCESSING_REQUIRED;
    }
    if (context->step == PWR_S_DOWN_WAIT_DEVICE) {
        context->status = status;
        return SystemDownDeviceDone(context, event);
    }
    // On the way up the request came back from below: it keeps that answer.
    return Finish(context, event);
}

// The streams stop before the device powers down; they start again when a
// client enables a channel.
void StopOwnStreams(DrvFdoExtension* extension)
{
    CDrvDevice* device = extension->drvDevice;
    if (device != nullptr && device->m_pUsbCommon != nullptr &&
        KeGetCurrentIrql() == PASSIVE_LEVEL) {
        device->m_pUsbCommon->SetStreaming(0);
    }
}

NTSTATUS RouteDevice(PowerContext* context)
{
    DrvFdoExtension* extension = context->extension;
    const uint32_t state = NewDeviceState(context);
    const bool up = state < extension->devicePowerState;
    if (!IsSet(context)) {
        context->step = up ? PWR_D_QUERY_UP_PASSED : PWR_D_QUERY_PASSED;
        return PassRequestDown(context);
    }
    if (up) {
        context->step = PWR_D_UP_PASSED;
        return PassRequestDown(context);
    }
    context->step = PWR_D_DOWN_PASSED;
    if (state > extension->devicePowerState) {
        StopOwnStreams(extension);
        extension->devicePowerState = state;
        ReportDeviceState(extension, state);
    }
    return PassRequestDown(context);
}

NTSTATUS Begin(PowerContext* context, PowerEvent event)
{
    IoMarkIrpPending(context->request);
    if (!IsSystemRequest(context)) {
        return RouteDevice(context);
    }
    if (NewSystemState(context) < context->extension->systemPowerState) {
        context->step = PWR_S_UP_PASSED;
        return PassRequestDown(context);
    }
    context->step = PWR_S_DOWN_WAIT_DEVICE;
    return MapAndRequest(context, event);
}

NTSTATUS SystemUpDone(PowerContext* context, PowerEvent event)
{
    if (!NT_SUCCESS(context->status)) {
        return Finish(context, event);
    }
    if (IsSet(context)) {
        context->extension->systemPowerState = NewSystemState(context);
    }
    context->step = PWR_S_UP_WAIT_DEVICE;
    return MapAndRequest(context, event);
}

// A system SET_POWER keeps the answer of the stack below even when the
// device could not follow.
NTSTATUS SystemUpDeviceDone(PowerContext* context, PowerEvent event)
{
    if (IsSet(context)) {
        context->status = context->request->IoStatus.Status;
    }
    return Finish(context, event);
}

NTSTATUS SystemDownDeviceDone(PowerContext* context, PowerEvent event)
{
    if (!NT_SUCCESS(context->status) && !IsSet(context)) {
        return Finish(context, event);
    }
    context->step = PWR_S_DOWN_PASSED;
    return PassRequestDown(context);
}

NTSTATUS SystemDownDone(PowerContext* context, PowerEvent event)
{
    if (IsSet(context)) {
        context->extension->systemPowerState = NewSystemState(context);
    }
    return Finish(context, event);
}

NTSTATUS DeviceUpDone(PowerContext* context, PowerEvent event)
{
    if (NT_SUCCESS(context->status)) {
        context->extension->devicePowerState = NewDeviceState(context);
        ReportDeviceState(context->extension, context->extension->devicePowerState);
    }
    return Finish(context, event);
}

constexpr PowerAction* const POWER_TABLE[PWR_STEPS][PWR_EVENTS] = {
    /* PWR_BEGIN */ {&Begin, nullptr, nullptr},
    /* PWR_S_UP_PASSED */ {nullptr, &SystemUpDone, nullptr},
    /* PWR_S_UP_WAIT_DEVICE */ {nullptr, nullptr, &SystemUpDeviceDone},
    /* PWR_S_DOWN_WAIT_DEVICE */ {nullptr, nullptr, &SystemDownDeviceDone},
    /* PWR_S_DOWN_PASSED */ {nullptr, &SystemDownDone, nullptr},
    /* PWR_D_UP_PASSED */ {nullptr, &DeviceUpDone, nullptr},
    /* PWR_D_DOWN_PASSED */ {nullptr, &Finish, nullptr},
    /* PWR_D_QUERY_UP_PASSED */ {nullptr, &Finish, nullptr},
    /* PWR_D_QUERY_PASSED */ {nullptr, &Finish, nullptr},
};

NTSTATUS RunPowerMachine(PowerContext* context, PowerEvent event)
{
    PowerAction* action = POWER_TABLE[context->step][event];
    NT_ASSERT(action != nullptr);
    return action(context, event);
}

NTSTATUS PowerRequestDone(PDEVICE_OBJECT deviceObject, PIRP irp, PVOID context)
{
    UNREFERENCED_PARAMETER(deviceObject);
    auto* machine = static_cast<PowerContext*>(context);
    machine->status = irp->IoStatus.Status;
    return RunPowerMachine(machine, PWR_EV_REQUEST_DONE);
}

VOID NTAPI DevicePowerDone(PDEVICE_OBJECT deviceObject, UCHAR minorFunction, POWER_STATE powerState,
                           PVOID context, PIO_STATUS_BLOCK ioStatus)
{
    UNREFERENCED_PARAMETER(deviceObject);
    UNREFERENCED_PARAMETER(minorFunction);
    UNREFERENCED_PARAMETER(powerState);
    auto* machine = static_cast<PowerContext*>(context);
    machine->status = ioStatus->Status;
    RunPowerMachine(machine, PWR_EV_DEVICE_DONE);
}

bool IsSystemSet(PIO_STACK_LOCATION stack)
{
    return stack->MinorFunction == IRP_MN_SET_POWER &&
           stack->Parameters.Power.Type == SystemPowerState;
}

NTSTATUS PassDownUntouched(DrvFdoExtension* extension, PIRP irp)
{
    PoStartNextPowerIrp(irp);
    IoSkipCurrentIrpStackLocation(irp);
    return PoCallDriver(extension->lowerDevice, irp);
}

} // namespace

NTSTATUS FdoDispatchPower(PDEVICE_OBJECT fdo, PIRP irp)
{
    auto* extension = static_cast<DrvFdoExtension*>(fdo->DeviceExtension);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    NTSTATUS status = RemoveLockAcquire(&extension->removeLock);
    if (!NT_SUCCESS(status)) {
        // Removal is under way; a system SET_POWER still must not fail.
        if (IsSystemSet(stack)) {
            return PassDownUntouched(extension, irp);
        }
        PoStartNextPowerIrp(irp);
        return CompleteRequestInfo(irp, status, 0);
    }
    if (stack->MinorFunction != IRP_MN_SET_POWER && stack->MinorFunction != IRP_MN_QUERY_POWER) {
        status = PassDownUntouched(extension, irp);
        RemoveLockRelease(&extension->removeLock);
        return status;
    }
    auto* context = static_cast<PowerContext*>(
        ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(PowerContext), POOLTAG_PNP));
    if (context == nullptr) {
        if (IsSystemSet(stack)) {
            status = PassDownUntouched(extension, irp);
        } else {
            PoStartNextPowerIrp(irp);
            status = CompleteRequestInfo(irp, STATUS_INSUFFICIENT_RESOURCES, 0);
        }
        RemoveLockRelease(&extension->removeLock);
        return status;
    }
    *context = PowerContext{extension, irp, PWR_BEGIN, STATUS_SUCCESS, 0, 0};
    // The machine keeps this acquisition until Finish.
    RunPowerMachine(context, PWR_EV_NEW);
    return STATUS_PENDING;
}
