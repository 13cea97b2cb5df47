#include "USBdrv/engine/tests/PlaybackHolder.h"

#include <usbioctl.h>

#include <sim/io.h>

namespace {

NTSTATUS HolderDriverEntry(PDRIVER_OBJECT, PUNICODE_STRING)
{
    return STATUS_SUCCESS;
}

bool IsPlaybackTransfer(PIRP irp)
{
    const PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    if (stack->Parameters.DeviceIoControl.IoControlCode != IOCTL_INTERNAL_USB_SUBMIT_URB) {
        return false;
    }
    const auto* urb = static_cast<const URB*>(stack->Parameters.Others.Argument1);
    return urb->UrbHeader.Function == URB_FUNCTION_ISOCH_TRANSFER &&
           (urb->UrbIsochronousTransfer.TransferFlags & USBD_TRANSFER_DIRECTION_IN) == 0;
}

} // namespace

CPlaybackHolder::CPlaybackHolder(CEngineDevice& rig) : m_rig(rig)
{
    if (rig.m_lowerDevice == nullptr ||
        !NT_SUCCESS(sim::LoadDriver(&HolderDriverEntry, L"\\Driver\\q57holder", &m_driver))) {
        return;
    }
    m_driver->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = &CPlaybackHolder::Dispatch;
    if (!NT_SUCCESS(IoCreateDevice(m_driver, sizeof(CPlaybackHolder*), NULL, FILE_DEVICE_UNKNOWN, 0,
                                   FALSE, &m_device))) {
        m_device = nullptr;
        return;
    }
    *static_cast<CPlaybackHolder**>(m_device->DeviceExtension) = this;
    // Not attached: the engine's requests carry one location for it.
    m_device->StackSize = static_cast<CCHAR>(rig.m_lowerDevice->StackSize + 1);
    m_device->Flags &= ~DO_DEVICE_INITIALIZING;
    m_rig.m_engine.InitUsbState(m_device);
}

CPlaybackHolder::~CPlaybackHolder()
{
    Release();
    m_rig.m_engine.InitUsbState(m_rig.m_lowerDevice);
    if (m_device != nullptr) {
        IoDeleteDevice(m_device);
    }
    if (m_driver != nullptr) {
        sim::UnloadDriver(m_driver);
    }
}

NTSTATUS CPlaybackHolder::Dispatch(PDEVICE_OBJECT device, PIRP irp)
{
    CPlaybackHolder* holder = *static_cast<CPlaybackHolder**>(device->DeviceExtension);
    if (holder->m_holding && IsPlaybackTransfer(irp) && holder->m_count < USB_STREAM_TRANSFERS) {
        IoMarkIrpPending(irp);
        holder->m_held[(holder->m_first + holder->m_count++) % USB_STREAM_TRANSFERS] = irp;
        return STATUS_PENDING;
    }
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(holder->m_rig.m_lowerDevice, irp);
}

PIRP CPlaybackHolder::TakeOldest()
{
    PIRP irp = m_held[m_first];
    m_first = (m_first + 1) % USB_STREAM_TRANSFERS;
    --m_count;
    return irp;
}

void CPlaybackHolder::CompleteOldest(NTSTATUS status)
{
    PIRP irp = TakeOldest();
    irp->IoStatus.Status = status;
    KIRQL oldIrql;
    KeRaiseIrql(DISPATCH_LEVEL, &oldIrql);
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    KeLowerIrql(oldIrql);
}

void CPlaybackHolder::Release()
{
    m_holding = false;
    while (m_count > 0) {
        PIRP irp = TakeOldest();
        IoSkipCurrentIrpStackLocation(irp);
        IoCallDriver(m_rig.m_lowerDevice, irp);
    }
}
