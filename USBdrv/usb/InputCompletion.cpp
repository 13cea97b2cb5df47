// The input clock: every completed input transfer appends its packet to
// the input ring, runs the input periods that are whole, and goes out
// again.

#include "USBdrv/usb/UsbStream.h"

namespace {

#define LOG_LINE(...)                                                                              \
    do {                                                                                           \
        DbgPrintEx(USB_DEBUG_COMPONENT, USB_DEBUG_LEVEL, "USB Common: ");                          \
        DbgPrintEx(USB_DEBUG_COMPONENT, USB_DEBUG_LEVEL, __VA_ARGS__);                             \
        DbgPrintEx(USB_DEBUG_COMPONENT, USB_DEBUG_LEVEL, "\n");                                    \
    } while (0)

void LogPacketErrors(PURB urb)
{
    const struct _URB_ISOCH_TRANSFER& transfer = urb->UrbIsochronousTransfer;
    if (transfer.ErrorCount == 0) {
        return;
    }
    LOG_LINE("I AsyncInComplete ErrorCount-%d", static_cast<int>(transfer.ErrorCount));
    for (ULONG i = 0; i < transfer.NumberOfPackets; ++i) {
        const USBD_STATUS status = transfer.IsoPacket[i].Status;
        if (!USBD_ERROR(status)) {
            continue;
        }
        LOG_LINE("II AsyncInComplete ErrorPacket[%d] - %X", static_cast<int>(i),
                 static_cast<unsigned>(status));
        if (status == USBD_STATUS_DEV_NOT_RESPONDING) {
            LOG_LINE("III in INPUT \n");
            return;
        }
    }
}

} // namespace

NTSTATUS AsyncInComplete(PDEVICE_OBJECT, PIRP irp, PVOID contextPointer)
{
    auto* context = static_cast<UsbUrbContext*>(contextPointer);
    UsbStream* stream = context->stream;
    CUsbCommon* engine = stream->engine;
    if (NT_SUCCESS(irp->IoStatus.Status)) {
        LogPacketErrors(context->urb);
    }

    const KIRQL oldIrql = KeAcquireSpinLockRaiseToDpc(&engine->m_inputLock);
    if (TransferEnds(stream, irp, context->urb)) {
        ReleaseTransfer(stream);
        KeReleaseSpinLock(&engine->m_inputLock, oldIrql);
        return STATUS_MORE_PROCESSING_REQUIRED;
    }
    // Packets with other errors carry what they carry.
    engine->UnpackInput(context);
    engine->DistributeInput();
    engine->FillTransfer(DRVDIR_INPUT, context);
    KeReleaseSpinLock(&engine->m_inputLock, oldIrql);

    UsbCallAsync(engine, irp, context, AsyncInComplete, IOCTL_INTERNAL_USB_SUBMIT_URB);
    return STATUS_MORE_PROCESSING_REQUIRED;
}
