// Starting the streams: the input stream first, so that its periods run
// before the output stream exists, then the output stream.

#include "USBdrv/usb/UsbStream.h"

#include <km_atomics.h>

namespace {

constexpr UCHAR kEndpointIn = 0x80;

struct StreamPipes
{
    PUSBD_PIPE_INFORMATION input;
    PUSBD_PIPE_INFORMATION output;
};

StreamPipes FindPipes(const CUsbCommon* engine)
{
    StreamPipes pipes = {};
    for (uint32_t i = 0; i < engine->m_pipeCount && (pipes.input == NULL || pipes.output == NULL);
         ++i) {
        PUSBD_PIPE_INFORMATION pipe = engine->m_pipes[i];
        if (pipe->PipeType != UsbdPipeTypeIsochronous) {
            continue;
        }
        PUSBD_PIPE_INFORMATION& slot =
            (pipe->EndpointAddress & kEndpointIn) != 0 ? pipes.input : pipes.output;
        if (slot == NULL) {
            slot = pipe;
        }
    }
    return pipes;
}

// An interface selected at a streaming alternate that gave no isochronous
// pipe: its selection was refused, and that direction could never run.
bool StreamingInterfaceWithoutPipe(const CUsbCommon* engine)
{
    if (engine->m_interfaces == NULL) {
        return false;
    }
    for (uint32_t i = 0; i < engine->m_interfaceCount; ++i) {
        PUSBD_INTERFACE_INFORMATION record = engine->m_interfaces[i];
        if (record == NULL || record->AlternateSetting == 0) {
            continue;
        }
        bool isochronous = false;
        for (ULONG p = 0; p < record->NumberOfPipes; ++p) {
            isochronous = isochronous || record->Pipes[p].PipeType == UsbdPipeTypeIsochronous;
        }
        if (!isochronous) {
            return true;
        }
    }
    return false;
}

// Creates and submits the stream's transfers; on success the stream
// object is published for the direction. The starter holds a reference of
// its own while it creates them, so that early failures cannot drain the
// stream before the last transfer is counted.
NTSTATUS StartStream(CUsbCommon* engine, uint32_t direction, PUSBD_PIPE_INFORMATION pipe,
                     uint32_t transfers)
{
    auto* stream = static_cast<UsbStream*>(ExAllocatePool(NonPagedPool, sizeof(UsbStream)));
    if (stream == NULL) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    RtlZeroMemory(stream, sizeof(*stream));
    NTSTATUS status = engine->ResetPipe(pipe->PipeHandle);
    if (!NT_SUCCESS(status)) {
        ExFreePool(stream);
        return status;
    }
    stream->engine = engine;
    stream->direction = direction;
    stream->pipe = pipe;
    stream->pending = 1;
    KeInitializeEvent(&stream->drained, NotificationEvent, FALSE);

    for (uint32_t i = 0; i < transfers && NT_SUCCESS(status); ++i) {
        status = engine->CreateTransfer(direction, stream, i);
    }

    KSPIN_LOCK* lock = StreamLock(engine, direction);
    KIRQL oldIrql = KeAcquireSpinLockRaiseToDpc(lock);
    ReleaseTransfer(stream); // the starter's reference
    KeReleaseSpinLock(lock, oldIrql);

    if (NT_SUCCESS(status) && PendingTransfers(stream) == 0) {
        status = STATUS_UNSUCCESSFUL; // the bus gave every transfer back at once
    }
    UsbStream** slot = direction == DRVDIR_INPUT ? &engine->m_inputStream : &engine->m_outputStream;
    *slot = stream;
    WriteReleaseU32(&engine->m_streamObjects,
                    ReadNoFenceU32(&engine->m_streamObjects) | 1u << direction);
    if (!NT_SUCCESS(status)) {
        StopStream(engine, direction);
    }
    return status;
}

} // namespace

NTSTATUS CUsbCommon::StartStreams()
{
    if (m_outputStream != NULL || m_inputStream != NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    // The request packets of a parked stream are still the bus's.
    NTSTATUS status = ReapParkedStreams(this);
    if (!NT_SUCCESS(status)) {
        return status;
    }

    m_mixStart = 0;
    m_outputHalf = 0;
    m_asioHalf = 0;
    m_inputHalf = 0;
    m_accumulator44k = 0;
    m_preRollCounter = 0;
    m_inputFrames = 0;
    m_outputFrames = 0;
    m_asioPeriodHeld = 0;
    if (m_pDrvStatus != NULL) {
        m_pDrvStatus->periodCounter = 0;
    }

    const StreamPipes pipes = FindPipes(this);
    if ((pipes.input == NULL && pipes.output == NULL) || StreamingInterfaceWithoutPipe(this)) {
        ClearPeakBytes();
        return STATUS_INVALID_PARAMETER;
    }

    if (pipes.input != NULL) {
        EmptyRing(&m_inputRing);
        status = StartStream(this, DRVDIR_INPUT, pipes.input, USB_STREAM_TRANSFERS);
    }
    if (NT_SUCCESS(status) && pipes.output != NULL) {
        const KIRQL oldIrql = KeAcquireSpinLockRaiseToDpc(&m_outputLock);
        EmptyRing(&m_asioRing);
        KeReleaseSpinLock(&m_outputLock, oldIrql);
        status = StartStream(this, DRVDIR_OUTPUT, pipes.output, m_outTransfers);
        if (!NT_SUCCESS(status)) {
            StopStream(this, DRVDIR_INPUT);
        }
    }
    if (NT_SUCCESS(status)) {
        InterlockedExchange(&m_streaming, 1);
    }
    ClearPeakBytes();
    return status;
}
