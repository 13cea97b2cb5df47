// Stopping the streams: every transfer is cancelled and the stream's
// records are freed once the bus has given every transfer back.

#include "USBdrv/usb/UsbStream.h"

#include <km_atomics.h>

namespace {

constexpr ULONG kStallSteps = 100;
constexpr ULONG kStallStepMicroseconds = 100;
constexpr uint32_t kDrainWaits = 40;
constexpr LONGLONG kDrainWait100ns = -100 * 10000; // 100 ms, relative

// Ends the resubmission cycle: a completion tests the flag under the same
// lock before it sends its transfer again.
void MarkStopping(UsbStream* stream)
{
    KSPIN_LOCK* lock = StreamLock(stream->engine, stream->direction);
    const KIRQL oldIrql = KeAcquireSpinLockRaiseToDpc(lock);
    stream->stopping = 1;
    KeReleaseSpinLock(lock, oldIrql);
}

bool WaitDrained(UsbStream* stream)
{
    LARGE_INTEGER timeout;
    timeout.QuadPart = kDrainWait100ns;
    for (uint32_t i = 0; i < kDrainWaits; ++i) {
        if (KeWaitForSingleObject(&stream->drained, Executive, KernelMode, FALSE, &timeout) !=
            STATUS_TIMEOUT) {
            break;
        }
    }
    if (PendingTransfers(stream) != 0) {
        return false;
    }
    // The last completion signals under the direction's lock: once we have
    // held it, that completion is done with the stream.
    KSPIN_LOCK* lock = StreamLock(stream->engine, stream->direction);
    const KIRQL oldIrql = KeAcquireSpinLockRaiseToDpc(lock);
    KeReleaseSpinLock(lock, oldIrql);
    KeClearEvent(&stream->drained);
    return true;
}

void FreeRecords(UsbStream* stream)
{
    for (UsbUrbContext* context : stream->transfers) {
        if (context == NULL) {
            continue;
        }
        if (context->urb != NULL) {
            ExFreePool(context->urb);
        }
        ExFreePool(context);
    }
    ExFreePool(stream);
}

void ClearStreamObject(CUsbCommon* engine, UsbStream** slot, uint32_t direction)
{
    *slot = NULL;
    WriteReleaseU32(&engine->m_streamObjects,
                    ReadNoFenceU32(&engine->m_streamObjects) & ~(1u << direction));
}

// A stream that a stop could not drain: once its last transfer is back
// it is freed; until then it keeps its records and request packets.
void ReapParked(CUsbCommon* engine, bool wait)
{
    for (UsbStream*& parked : engine->m_parkedStreams) {
        if (parked == NULL) {
            continue;
        }
        if (wait ? WaitDrained(parked) : (PendingTransfers(parked) == 0 && WaitDrained(parked))) {
            FreeRecords(parked);
            parked = NULL;
        }
    }
}

} // namespace

NTSTATUS CUsbCommon::FreeStream(UsbStream* stream)
{
    MarkStopping(stream);
    // The buffers of transfers still at the bus are the bus's until they
    // come back, so they are not zeroed here; the next start zeroes each
    // buffer before its first transfer.
    for (UsbUrbContext* context : stream->transfers) {
        if (context != NULL && context->irp != NULL) {
            IoCancelIrp(context->irp);
        }
    }
    for (ULONG i = 0; i < kStallSteps; ++i) {
        KeStallExecutionProcessor(kStallStepMicroseconds);
    }
    if (!WaitDrained(stream)) {
        // Freeing now would leave a late completion on freed records.
        m_parkedStreams[stream->direction] = stream;
        return STATUS_PENDING;
    }
    FreeRecords(stream);
    return STATUS_SUCCESS;
}

void CUsbCommon::FreeTransferRequests()
{
    ReapParked(this, false);
    for (uint32_t direction = 0; direction < ENGINE_DIRECTIONS; ++direction) {
        // The bus still owns a parked stream's requests.
        if (m_parkedStreams[direction] != NULL) {
            continue;
        }
        for (PIRP& irp : m_transferIrps[direction]) {
            if (irp != NULL) {
                IoFreeIrp(irp);
                irp = NULL;
            }
        }
    }
}

LONG PendingTransfers(UsbStream* stream)
{
    return InterlockedCompareExchange(&stream->pending, 0, 0);
}

NTSTATUS ReapParkedStreams(CUsbCommon* engine)
{
    ReapParked(engine, false);
    return StreamRecordsExist(engine) ? STATUS_DEVICE_BUSY : STATUS_SUCCESS;
}

NTSTATUS StopStream(CUsbCommon* engine, uint32_t direction)
{
    UsbStream** slot = direction == DRVDIR_INPUT ? &engine->m_inputStream : &engine->m_outputStream;
    UsbStream* stream = *slot;
    if (stream == NULL) {
        return STATUS_SUCCESS;
    }
    ClearStreamObject(engine, slot, direction);
    return engine->FreeStream(stream);
}

NTSTATUS CUsbCommon::StopStreams()
{
    ClearPeakBytes();
    // A second stop waits for the running one, so that its caller's restart
    // never runs while the streams are still going down.
    const bool another = InterlockedCompareExchange(&m_stopGuard, 1, 0) != 0;
    KeWaitForSingleObject(&m_stopLock, Executive, KernelMode, FALSE, NULL);
    if (another) {
        KeSetEvent(&m_stopLock, IO_NO_INCREMENT, FALSE);
        return STATUS_PENDING;
    }

    ReapParked(this, true);
    StopStream(this, DRVDIR_OUTPUT);
    StopStream(this, DRVDIR_INPUT);

    ClearPeakBytes();
    InterlockedExchange(&m_stopGuard, 0);
    KeSetEvent(&m_stopLock, IO_NO_INCREMENT, FALSE);
    return STATUS_SUCCESS;
}
