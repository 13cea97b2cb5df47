// The transfer timing for the rate, latency and buffer number in force,
// and the ring resets that go with every new timing.

#include "USBdrv/usb/SampleRates.h"
#include "USBdrv/usb/UsbStream.h"

#include <km_atomics.h>

void EmptyRing(CRingBuffer* ring)
{
    WriteReleaseU32(&ring->m_writerBusy, 1);
    CRingBuffer::Flush(ring);
    CRingBuffer::ClearStorage(ring);
    WriteReleaseU32(&ring->m_writerBusy, 0);
}

namespace {

constexpr uint32_t kAlternate16Bit = 1;
constexpr uint32_t kAlternate24Bit = 2;

void EmptyRingLocked(CRingBuffer* ring, KSPIN_LOCK* lock)
{
    const KIRQL oldIrql = KeAcquireSpinLockRaiseToDpc(lock);
    EmptyRing(ring);
    KeReleaseSpinLock(lock, oldIrql);
}

} // namespace

void CUsbCommon::ClearPeakBytes()
{
    if (m_pDrvStatus == NULL) {
        return;
    }
    RtlZeroMemory(m_pDrvStatus->outputPeaks, sizeof(m_pDrvStatus->outputPeaks));
    RtlZeroMemory(m_pDrvStatus->inputPeaks, sizeof(m_pDrvStatus->inputPeaks));
}

NTSTATUS CUsbCommon::ComputeTiming()
{
    // The engine's own copy of the rate, never the client-writable status
    // block: every transfer size below must fit the transfer buffers.
    const uint32_t rate = IsSupportedSampleRate(m_settings.sampleRate) ? m_settings.sampleRate
                                                                       : DRV_SAMPLE_RATE_DEFAULT;
    uint32_t bufferNumber = m_settings.bufferNumber;
    if (bufferNumber < DRV_BUFFER_NUMBER_MIN || bufferNumber > DRV_BUFFER_NUMBER_MAX) {
        bufferNumber = DRV_BUFFER_NUMBER_DEFAULT;
    }

    if (rate == 96000) {
        m_captureAlternate = kAlternate16Bit;
        const bool playback16 = m_pDrvStatus != NULL && m_pDrvStatus->playbackBits == 16;
        m_playbackAlternate = playback16 ? kAlternate16Bit : kAlternate24Bit;
        if (m_pDrvStatus != NULL) {
            m_pDrvStatus->captureBits = 16;
        }
    } else {
        m_captureAlternate = kAlternate24Bit;
        m_playbackAlternate = kAlternate24Bit;
    }
    m_captureBytes = m_captureAlternate + 1u;
    m_playbackBytes = m_playbackAlternate + 1u;

    const uint32_t framesPerMs = rate / 1000;
    m_timingRate = rate;
    m_outTransfers = bufferNumber;
    m_outPacketsPerUrb = bufferNumber <= 2 ? 3 : 2;
    m_inPacketsPerUrb = 1;
    m_outFramesPerUrb = m_outPacketsPerUrb * framesPerMs;
    m_outPacketBytes = m_playbackBytes * DRV_HARDWARE_CHANNELS * framesPerMs;
    m_outTransferBytes = m_outPacketsPerUrb * m_outPacketBytes;
    m_inFramesPerPacket = framesPerMs + (rate == 44100 ? 4 : 2);
    m_inPacketBytes = m_captureBytes * DRV_HARDWARE_CHANNELS * m_inFramesPerPacket;
    m_inTransferBytes = m_inPacketsPerUrb * m_inPacketBytes;

    // Each ring under its producer's lock, in case a restart runs the
    // timing while the streams still run.
    EmptyRingLocked(&m_inputRing, &m_inputLock);
    EmptyRingLocked(&m_asioRing, &m_outputLock);

    m_preRollLimit = AsioPreRollLimit(rate, m_latency);
    m_preRollCounter = 0;

    // The routing rings have a producer and a consumer on the two sides;
    // with no stream both are still.
    if (!StreamRecordsExist(this)) {
        for (CRingBuffer* ring : m_routingRings) {
            if (ring != NULL) {
                EmptyRing(ring);
            }
        }
    }
    ClearPeakBytes();
    return STATUS_SUCCESS;
}
