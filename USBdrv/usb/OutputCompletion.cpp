// The output clock: every completed output transfer mixes the next period
// into the staging buffer, packs it into the same transfer and sends it
// again.

#include "USBdrv/usb/UsbStream.h"

namespace {

// Both output halves, the staging buffer among them.
constexpr uint32_t kOutputHalvesBytes = ENGINE_HALVES * DRV_HARDWARE_CHANNELS * 4096;

} // namespace

NTSTATUS AsyncOutComplete(PDEVICE_OBJECT, PIRP irp, PVOID contextPointer)
{
    auto* context = static_cast<UsbUrbContext*>(contextPointer);
    UsbStream* stream = context->stream;
    CUsbCommon* engine = stream->engine;

    const KIRQL oldIrql = KeAcquireSpinLockRaiseToDpc(&engine->m_outputLock);
    if (TransferEnds(stream, irp, context->urb)) {
        ReleaseTransfer(stream);
        KeReleaseSpinLock(&engine->m_outputLock, oldIrql);
        return STATUS_MORE_PROCESSING_REQUIRED;
    }

    engine->m_accumulator44k += engine->m_outPacketsPerUrb;
    const bool extraFrame = engine->m_timingRate == 44100 && engine->m_accumulator44k >= 10;
    const uint32_t frames = engine->m_outFramesPerUrb + (extraFrame ? 1 : 0);

    engine->TriggerMix(frames);
    engine->m_outputFrames += frames;
    engine->PackOutput(context, frames);
    // The next period starts from silence.
    const SampleRegion staging =
        engine->m_hwHalfBuffers[HardwareBufferIndex(ENGINE_STAGING_HALF, DRVDIR_OUTPUT, 0)];
    if (staging.address != NULL) {
        RtlZeroMemory(staging.address, kOutputHalvesBytes);
    }
    engine->FillTransfer(DRVDIR_OUTPUT, context);
    if (engine->m_accumulator44k >= 10) {
        engine->m_accumulator44k -= 10;
    }
    const bool notify = engine->m_mixStart != 0;
    KeReleaseSpinLock(&engine->m_outputLock, oldIrql);

    // Sent outside the lock: the bus may complete it before returning, and
    // that completion takes the lock again.
    UsbCallAsync(engine, irp, context, AsyncOutComplete, IOCTL_INTERNAL_USB_SUBMIT_URB);

    const UsbCommonCallOuts* callOuts = engine->m_callOuts;
    if (notify && callOuts != NULL && callOuts->NotifyRenderStreams != NULL) {
        callOuts->NotifyRenderStreams(engine->m_pDrvDevice);
    }
    return STATUS_MORE_PROCESSING_REQUIRED;
}
