// Everything that starts, stops or re-times the streams: streaming on and
// off, the buffer number, the rate, the latency and the restarts. Each
// holds m_streamMutex, and "the streams run" means a stream object exists:
// a direction whose transfers all failed still has to be stopped before
// anything can start again.

#include "USBdrv/engine/UsbCommon.h"
#include "USBdrv/usb/SampleRates.h"
#include "USBdrv/usb/UsbStream.h"

#include <km_atomics.h>

namespace {

void ResetMixStart(CUsbCommon* engine)
{
    const KIRQL oldIrql = KeAcquireSpinLockRaiseToDpc(&engine->m_outputLock);
    engine->m_mixStart = 0;
    KeReleaseSpinLock(&engine->m_outputLock, oldIrql);
}

} // namespace

NTSTATUS CUsbCommon::StartAfterTiming()
{
    ComputeTiming();
    SelectStreamingAlternates();
    // Nothing runs now, so discards asked for earlier are void: the
    // timing has emptied the rings.
    if (!StreamRecordsExist(this)) {
        for (uint32_t slot = 0; slot < ENGINE_ROUTING_SLOTS; ++slot) {
            m_routeDiscardsDone[slot] = m_routeDiscardRequests[slot];
        }
    }
    return StartStreams();
}

void CUsbCommon::StopForRestart()
{
    if (StreamObjectExists()) {
        ClearBuffers();
        StopStreams();
        SelectZeroBandwidth();
    }
}

void CUsbCommon::SetStreaming(uint32_t onOff)
{
    LockStreams();
    if (onOff != 0) {
        // While the streams run the timing stands as their start computed
        // it; computing it again would reset rings under the completions.
        ResetMixStart(this);
        if (!StreamObjectExists()) {
            ClearBuffers();
            StopStreams();
            SelectZeroBandwidth();
            StartAfterTiming();
        }
    } else {
        ClearBuffers();
        StopStreams();
        SelectZeroBandwidth();
        ResetMixStart(this);
    }
    UnlockStreams();
}

NTSTATUS CUsbCommon::SetBufferNumber(uint32_t bufferNumber)
{
    if (m_pDrvStatus == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    if (bufferNumber < DRV_BUFFER_NUMBER_MIN || bufferNumber > DRV_BUFFER_NUMBER_MAX) {
        return STATUS_INVALID_PARAMETER;
    }
    LockStreams();
    const bool restart = AnyChannelEnabled() != 0 || StreamObjectExists();
    if (restart) {
        StopStreams();
        SelectZeroBandwidth();
    }
    m_settings.bufferNumber = bufferNumber;
    m_pDrvStatus->bufferNumber = bufferNumber;
    if (restart) {
        StartAfterTiming();
    }
    UnlockStreams();
    return STATUS_SUCCESS;
}

NTSTATUS CUsbCommon::ChangeRate(uint32_t rate, uint32_t nonPcm)
{
    if (!IsSupportedSampleRate(rate)) {
        return STATUS_INVALID_PARAMETER;
    }
    LockStreams();
    m_nonPcm = nonPcm;
    if (rate == m_settings.sampleRate) {
        UnlockStreams();
        return STATUS_SUCCESS;
    }
    const uint32_t rateInForce = m_settings.sampleRate;
    const bool wasRunning = StreamObjectExists();
    StopForRestart();

    const NTSTATUS status = SetSampleRate(rate);
    if (NT_SUCCESS(status)) {
        m_settings.sampleRate = rate;
        m_pDrvStatus->sampleRate = rate;
        StartAfterTiming();
        UnlockStreams();
        return STATUS_SUCCESS;
    }

    // Refused: the endpoint that took the new rate goes back, and the
    // streams that ran run on at the rate in force.
    SetSampleRate(rateInForce);
    m_settings.sampleRate = rateInForce;
    m_pDrvStatus->sampleRate = rateInForce;
    if (wasRunning) {
        StartAfterTiming();
    } else {
        ComputeTiming();
    }
    UnlockStreams();
    return status;
}

NTSTATUS CUsbCommon::ChangeRateWithFormat(uint32_t rate)
{
    if (m_pDrvStatus == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    return ChangeRate(rate, m_pendingNonPcm);
}

void CUsbCommon::SetPendingNonPcm(uint32_t nonPcm)
{
    m_pendingNonPcm = nonPcm;
}

void CUsbCommon::SetSampleWidths(uint32_t rate)
{
    if (m_pDrvStatus == nullptr) {
        return;
    }
    LockStreams();
    m_captureBits = rate == 96000 ? 16 : 24;
    m_playbackBits = 24;
    m_pDrvStatus->captureBits = m_captureBits;
    m_pDrvStatus->playbackBits = m_playbackBits;
    UnlockStreams();
}

NTSTATUS CUsbCommon::SetLatency(uint32_t frames)
{
    // The input periods and the ASIO ring are sized by it.
    if (m_pDrvStatus == nullptr || frames < DRV_LATENCY_MIN || frames > DRV_LATENCY_MAX) {
        return STATUS_INVALID_PARAMETER;
    }
    LockStreams();
    StopForRestart();
    // The ASIO host laid its halves out for the old size: filled at the new
    // one they would run into each other. It registers them anew after
    // its reset.
    if (frames != m_latency) {
        for (uint32_t direction = 0; direction < ENGINE_DIRECTIONS; ++direction) {
            for (uint32_t channel = 0; channel < ENGINE_CHANNELS; ++channel) {
                for (uint32_t half = 0; half < ENGINE_HALVES; ++half) {
                    SetClientBuffer(DrvClientKind::ASIO, direction, channel, half, nullptr, 0);
                }
            }
        }
    }
    // PushAsioOutput reads it under the output lock, streams or not.
    const KIRQL oldIrql = KeAcquireSpinLockRaiseToDpc(&m_outputLock);
    m_latency = frames;
    KeReleaseSpinLock(&m_outputLock, oldIrql);
    m_pDrvStatus->latency = frames;
    m_settings.latency = frames;
    StartAfterTiming();
    SaveSettings(&m_settings, sizeof(m_settings));
    UnlockStreams();
    return STATUS_SUCCESS;
}

void CUsbCommon::RestartStreaming()
{
    LockStreams();
    if (AnyChannelEnabled() != 0 || StreamObjectExists()) {
        StopStreams();
        SelectZeroBandwidth();
    }
    const uint32_t rateInForce = m_settings.sampleRate;
    uint32_t rate = rateInForce;
    ReadDeviceRate(&rate);
    if (!NT_SUCCESS(SetSampleRate(rate)) && rate != rateInForce) {
        SetSampleRate(rateInForce);
    }
    if (m_pDrvStatus != nullptr) {
        m_pDrvStatus->sampleRate = m_settings.sampleRate;
    }
    StartAfterTiming();
    UnlockStreams();
}

void CUsbCommon::StopStreaming()
{
    LockStreams();
    StopStreams();
    if (!StreamObjectExists()) {
        SelectZeroBandwidth();
    }
    UnlockStreams();
}
