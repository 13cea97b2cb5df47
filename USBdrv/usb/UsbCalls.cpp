// The engine's two ways to the USB stack: a request it waits for, and a
// transfer whose completion routine takes it back.

#include "USBdrv/usb/UsbStream.h"

NTSTATUS UsbCallSync(CUsbCommon* engine, PURB urb, ULONG controlCode, ULONG force)
{
    if (engine->m_firmwareUpdate != 0 && force == 0) {
        DbgPrintEx(USB_DEBUG_COMPONENT, USB_DEBUG_LEVEL,
                   "UsbCallSync ERROR FIRMWARE UPDATE IS RUNNING !!!!\n");
        return STATUS_UNSUCCESSFUL;
    }
    if (urb == NULL) {
        DbgPrintEx(USB_DEBUG_COMPONENT, USB_DEBUG_LEVEL, "UsbCallSync pUrb not valid\n");
        return STATUS_UNSUCCESSFUL;
    }

    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IO_STATUS_BLOCK ioStatus = {};
    PIRP irp = IoBuildDeviceIoControlRequest(controlCode, engine->m_pLowerDevice, NULL, 0, NULL, 0,
                                             TRUE, &done, &ioStatus);
    if (irp == NULL) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    IoGetNextIrpStackLocation(irp)->Parameters.Others.Argument1 = urb;

    NTSTATUS status = IofCallDriver(engine->m_pLowerDevice, irp);
    if (status == STATUS_PENDING) {
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, NULL);
        status = ioStatus.Status;
    }
    return status;
}

NTSTATUS UsbCallAsync(CUsbCommon* engine, PIRP irp, UsbUrbContext* context,
                      PIO_COMPLETION_ROUTINE completion, ULONG controlCode)
{
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = controlCode;
    next->Parameters.Others.Argument1 = context->urb;
    // Resubmissions come from the completion path, where nothing may fail
    // or allocate; the driver cannot unload while its device exists, so
    // the plain form that allocates nothing is enough.
    IoSetCompletionRoutine(irp, completion, context, TRUE, TRUE, TRUE);
    return IofCallDriver(engine->m_pLowerDevice, irp);
}
