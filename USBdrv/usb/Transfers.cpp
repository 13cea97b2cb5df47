// The transfers of a stream: made once per start, filled afresh before
// every submission, and given up only when the stream has to end.

#include "USBdrv/usb/UsbStream.h"

#include <km_atomics.h>

namespace {

ULONG IsochUrbBytes(uint32_t packets)
{
    return static_cast<ULONG>(GET_ISO_URB_SIZE(packets));
}

bool DeviceGone(PIRP irp, PURB urb)
{
    return urb->UrbHeader.Status == USBD_STATUS_DEVICE_GONE ||
           irp->IoStatus.Status == STATUS_DEVICE_NOT_CONNECTED ||
           irp->IoStatus.Status == STATUS_NO_SUCH_DEVICE;
}

} // namespace

bool DeviceNotResponding(PURB urb)
{
    const struct _URB_ISOCH_TRANSFER& transfer = urb->UrbIsochronousTransfer;
    if (transfer.ErrorCount == 0) {
        return false;
    }
    for (ULONG i = 0; i < transfer.NumberOfPackets; ++i) {
        if (transfer.IsoPacket[i].Status == USBD_STATUS_DEV_NOT_RESPONDING) {
            return true;
        }
    }
    return false;
}

bool TransferEnds(UsbStream* stream, PIRP irp, PURB urb)
{
    if (stream->stopping != 0 || irp->IoStatus.Status == STATUS_CANCELLED || DeviceGone(irp, urb) ||
        DeviceNotResponding(urb)) {
        return true;
    }
    if (NT_SUCCESS(irp->IoStatus.Status)) {
        stream->consecutiveErrors = 0;
        return false;
    }
    // Refused before it was queued: sent again it would only be refused
    // again, from inside this completion.
    if (!irp->PendingReturned) {
        return true;
    }
    // A transient error costs this transfer one period; a stream that
    // fails on and on lets its transfers go, which ends it.
    return ++stream->consecutiveErrors > USB_STREAM_ERROR_LIMIT;
}

void ReleaseTransfer(UsbStream* stream)
{
    CUsbCommon* engine = stream->engine;
    if (InterlockedDecrement(&stream->pending) == 0) {
        InterlockedExchange(&engine->m_streaming, 0);
        // The last touch of the stream: its freer takes this lock before
        // it frees, and we hold the lock until we are done with the event.
        KeSetEvent(&stream->drained, IO_NO_INCREMENT, FALSE);
    }
}

NTSTATUS CUsbCommon::CreateTransfer(uint32_t direction, UsbStream* stream, uint32_t index)
{
    const bool input = direction == DRVDIR_INPUT;
    const uint32_t bytes =
        input ? m_inTransferBytes : m_outTransferBytes + m_playbackBytes * DRV_HARDWARE_CHANNELS;
    const uint32_t packets = input ? m_inPacketsPerUrb : m_outPacketsPerUrb;
    uint8_t* buffer = input ? m_inTransferBuffers[index] : m_outTransferBuffers[index];
    if (buffer == NULL) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }

    auto* context =
        static_cast<UsbUrbContext*>(ExAllocatePool(NonPagedPool, sizeof(UsbUrbContext)));
    if (context == NULL) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    RtlZeroMemory(context, sizeof(*context));
    context->index = index;
    context->stream = stream;

    PIRP& cached = m_transferIrps[direction][index];
    if (cached != NULL) {
        IoReuseIrp(cached, STATUS_PENDING);
    } else {
        cached = IoAllocateIrp(static_cast<CCHAR>(m_pLowerDevice->StackSize + 1), FALSE);
        if (cached == NULL) {
            ExFreePool(context);
            return STATUS_INSUFFICIENT_RESOURCES;
        }
    }

    // The first output transfers carry silence.
    RtlZeroMemory(buffer, bytes);
    PURB urb = static_cast<PURB>(ExAllocatePool(NonPagedPool, IsochUrbBytes(packets)));
    if (urb == NULL) {
        IoFreeIrp(cached);
        cached = NULL;
        ExFreePool(context);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    context->irp = cached;
    context->urb = urb;
    context->buffer = buffer;
    context->bufferBytes = bytes;
    context->packets = packets;

    if (input) {
        FillTransfer(direction, context);
    } else {
        // A transfer sent before this one may already complete and move the
        // 44.1 kHz accumulator that sizes this one.
        const KIRQL oldIrql = KeAcquireSpinLockRaiseToDpc(&m_outputLock);
        FillTransfer(direction, context);
        m_outputFrames += context->urb->UrbIsochronousTransfer.TransferBufferLength /
                          (m_playbackBytes * DRV_HARDWARE_CHANNELS);
        KeReleaseSpinLock(&m_outputLock, oldIrql);
    }
    stream->transfers[index] = context;
    InterlockedIncrement(&stream->pending);

    const NTSTATUS status =
        UsbCallAsync(this, cached, context, input ? AsyncInComplete : AsyncOutComplete,
                     IOCTL_INTERNAL_USB_SUBMIT_URB);
    return NT_SUCCESS(status) ? STATUS_SUCCESS : status;
}

NTSTATUS CUsbCommon::FillTransfer(uint32_t direction, UsbUrbContext* context)
{
    if (context == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    const bool input = direction == DRVDIR_INPUT;
    const ULONG urbBytes = IsochUrbBytes(context->packets);
    struct _URB_ISOCH_TRANSFER& transfer = context->urb->UrbIsochronousTransfer;
    RtlZeroMemory(context->urb, urbBytes);
    transfer.Hdr.Length = static_cast<USHORT>(urbBytes);
    transfer.Hdr.Function = URB_FUNCTION_ISOCH_TRANSFER;
    transfer.PipeHandle = context->stream->pipe->PipeHandle;

    uint32_t packetBytes;
    if (input) {
        transfer.TransferFlags =
            USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK | USBD_START_ISO_TRANSFER_ASAP;
        transfer.TransferBufferLength = m_inTransferBytes;
        packetBytes = m_inPacketBytes;
    } else {
        transfer.TransferFlags = USBD_SHORT_TRANSFER_OK | USBD_START_ISO_TRANSFER_ASAP;
        // The 44.1 kHz extra frame rides at the end of the last packet.
        const bool extraFrame = m_timingRate == 44100 && m_accumulator44k >= 10;
        transfer.TransferBufferLength =
            m_outTransferBytes + (extraFrame ? m_playbackBytes * DRV_HARDWARE_CHANNELS : 0);
        packetBytes = m_outPacketBytes;
    }
    transfer.TransferBuffer = context->buffer;
    transfer.NumberOfPackets = context->packets;
    for (uint32_t i = 0; i < context->packets; ++i) {
        transfer.IsoPacket[i].Offset = i * packetBytes;
    }
    return STATUS_SUCCESS;
}
