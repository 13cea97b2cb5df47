// A function driver on the child standing in for the audio driver: it
// takes the direct-call interface at START and, as the audio driver does,
// stops its streams and detaches through it at REMOVE.

#include "USBdrv/pnp/tests/AudioSide.h"

#include "shared/DrvControlGuid.h"

namespace drvtest {
namespace {

struct AudioSideExtension
{
    PDEVICE_OBJECT self;
    PDEVICE_OBJECT lower;
    AUDIO_BUS_INTERFACE bus;
    bool haveBus;
};

AudioSideExtension* g_audio = nullptr;

NTSTATUS SignalDone(PDEVICE_OBJECT, PIRP, PVOID context)
{
    KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

NTSTATUS ForwardAndWait(AudioSideExtension* extension, PIRP irp)
{
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IoCopyCurrentIrpStackLocationToNext(irp);
    IoSetCompletionRoutine(irp, &SignalDone, &done, TRUE, TRUE, TRUE);
    IoCallDriver(extension->lower, irp);
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    return irp->IoStatus.Status;
}

NTSTATUS PassDown(AudioSideExtension* extension, PIRP irp)
{
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(extension->lower, irp);
}

NTSTATUS Complete(PIRP irp, NTSTATUS status)
{
    irp->IoStatus.Status = status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

void QueryBusInterface(AudioSideExtension* extension)
{
    IO_STACK_LOCATION parameters{};
    parameters.Parameters.QueryInterface.InterfaceType = &GUID_DEVINTERFACE_DRVCONTROL;
    parameters.Parameters.QueryInterface.Size = sizeof(AUDIO_BUS_INTERFACE);
    parameters.Parameters.QueryInterface.Version = AUDIO_BUS_INTERFACE_VERSION;
    parameters.Parameters.QueryInterface.Interface = reinterpret_cast<PINTERFACE>(&extension->bus);
    extension->haveBus = NT_SUCCESS(SendPnp(extension->lower, IRP_MN_QUERY_INTERFACE, parameters));
}

// What the audio driver does when its device leaves: its streams stop and
// its rings and buffers are detached.
void LetGoOfEngine(AudioSideExtension* extension)
{
    if (!extension->haveBus || !Knobs().stopStreamsAtRemove) {
        return;
    }
    for (uint32_t capture = 0; capture < 2; ++capture) {
        BusNotifyParams notify{capture, 0, capture == 0 ? 0u : 2u, 0, nullptr, nullptr};
        extension->bus.BusDispatch(extension->bus.BusContext, BUSREQ_REGISTER_NOTIFY, &notify);
        BusStreamParams stop{capture, 0, 0, 2};
        extension->bus.BusDispatch(extension->bus.BusContext, BUSREQ_STOP, &stop);
        BusRingParams ring{capture, 0, 0, 2, nullptr, 2};
        extension->bus.BusDispatch(extension->bus.BusContext, BUSREQ_SET_RING_BUFFER, &ring);
    }
    extension->haveBus = false;
}

NTSTATUS AudioPnp(PDEVICE_OBJECT device, PIRP irp)
{
    auto* extension = static_cast<AudioSideExtension*>(device->DeviceExtension);
    switch (IoGetCurrentIrpStackLocation(irp)->MinorFunction) {
    case IRP_MN_START_DEVICE: {
        const NTSTATUS status = ForwardAndWait(extension, irp);
        if (NT_SUCCESS(status) && Knobs().takeInterface) {
            QueryBusInterface(extension);
        }
        return Complete(irp, status);
    }
    case IRP_MN_QUERY_REMOVE_DEVICE:
        if (Knobs().vetoQueryRemove) {
            return Complete(irp, STATUS_UNSUCCESSFUL);
        }
        irp->IoStatus.Status = STATUS_SUCCESS;
        return PassDown(extension, irp);
    case IRP_MN_REMOVE_DEVICE: {
        LetGoOfEngine(extension);
        irp->IoStatus.Status = STATUS_SUCCESS;
        const NTSTATUS status = PassDown(extension, irp);
        IoDetachDevice(extension->lower);
        g_audio = nullptr;
        IoDeleteDevice(device);
        return status;
    }
    case IRP_MN_QUERY_STOP_DEVICE:
    case IRP_MN_STOP_DEVICE:
    case IRP_MN_CANCEL_REMOVE_DEVICE:
    case IRP_MN_CANCEL_STOP_DEVICE:
    case IRP_MN_SURPRISE_REMOVAL:
        irp->IoStatus.Status = STATUS_SUCCESS;
        return PassDown(extension, irp);
    default: return PassDown(extension, irp);
    }
}

NTSTATUS AudioPower(PDEVICE_OBJECT device, PIRP irp)
{
    auto* extension = static_cast<AudioSideExtension*>(device->DeviceExtension);
    PoStartNextPowerIrp(irp);
    IoSkipCurrentIrpStackLocation(irp);
    return PoCallDriver(extension->lower, irp);
}

NTSTATUS AudioAddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo)
{
    PDEVICE_OBJECT device = nullptr;
    NTSTATUS status = IoCreateDevice(driver, sizeof(AudioSideExtension), nullptr,
                                     FILE_DEVICE_UNKNOWN, 0, FALSE, &device);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    auto* extension = static_cast<AudioSideExtension*>(device->DeviceExtension);
    extension->self = device;
    extension->lower = IoAttachDeviceToDeviceStack(device, pdo);
    device->Flags |= DO_POWER_PAGABLE;
    device->Flags &= ~DO_DEVICE_INITIALIZING;
    g_audio = extension;
    return STATUS_SUCCESS;
}

} // namespace

NTSTATUS AudioSideDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath)
{
    UNREFERENCED_PARAMETER(registryPath);
    driver->DriverExtension->AddDevice = &AudioAddDevice;
    driver->MajorFunction[IRP_MJ_PNP] = &AudioPnp;
    driver->MajorFunction[IRP_MJ_POWER] = &AudioPower;
    return STATUS_SUCCESS;
}

const AUDIO_BUS_INTERFACE* AudioInterface()
{
    return g_audio != nullptr && g_audio->haveBus ? &g_audio->bus : nullptr;
}

void CallBus(uint32_t code, void* params)
{
    const AUDIO_BUS_INTERFACE* bus = AudioInterface();
    bus->BusDispatch(bus->BusContext, code, params);
}

void ForgetAudioSide()
{
    g_audio = nullptr;
}

} // namespace drvtest
