// The ASIO host's output path into the mixer: each DRVCMD_ASIO_OUTPUT_READY
// puts one buffer half of every ASIO output channel into the ASIO ring,
// and the mixer plays the ring once the pre-roll has filled it.

#include "USBdrv/engine/RingSamples.h"
#include "USBdrv/engine/UsbCommon.h"

uint32_t AsioPreRollLimit(uint32_t sampleRate, uint32_t latency)
{
    uint32_t limit;
    switch (sampleRate) {
    case 44100: limit = 0; break;
    case 48000: limit = 1; break;
    case 96000: limit = 2; break;
    default: return 3;
    }
    return latency == DRV_LATENCY_MIN ? limit + 1 : limit;
}

namespace {

// Copies one buffer of every ASIO output channel into the ring's next
// period; a channel without samples of its own gets silence there, never
// what an earlier buffer left in the storage.
void WriteAsioPeriod(CUsbCommon* engine, const SampleRegion (&sources)[ENGINE_ASIO_RING_CHANNELS],
                     uint32_t period)
{
    const CRingRegions regions = CRingBuffer::GetWriteRegions(&engine->m_asioRing, period);
    // Both indices of this ring move in whole frames, so a wrap never splits one.
    const SampleRun frames =
        ChannelOfFrames(regions, 0, ENGINE_ASIO_RING_CHANNELS, ENGINE_ASIO_RING_CHANNELS);
    for (uint32_t c = 0; c < ENGINE_ASIO_RING_CHANNELS; ++c) {
        CopyIntoRegions(sources[c], frames.region1, frames.count1, frames.region2, frames.count2,
                        c);
    }
    CRingBuffer::AdvanceWrite(&engine->m_asioRing, regions.total);
}

} // namespace

NTSTATUS CUsbCommon::PushAsioOutput(uint32_t half, uint32_t started)
{
    // The half comes from the caller and indexes the client-buffer table.
    if (half > 1) {
        return STATUS_SUCCESS;
    }

    const KIRQL oldIrql = KeAcquireSpinLockRaiseToDpc(&m_outputLock);
    const uint32_t mask = m_enableMasks[EnableMaskIndex(DrvClientKind::ASIO, DRVDIR_OUTPUT)];
    if (mask != 0) {
        if (m_preRollCounter <= m_preRollLimit) {
            ++m_preRollCounter;
        }

        const bool mixCh34 = m_settings.mixCh34ToCh12 != 0;
        const uint32_t period = ENGINE_ASIO_RING_CHANNELS * m_latency;
        SampleRegion sources[ENGINE_ASIO_RING_CHANNELS];
        bool written = false;
        for (uint32_t c = 0; c < ENGINE_ASIO_RING_CHANNELS; ++c) {
            sources[c] = SampleRegion{m_silence, 1};
            if (started == 0 || ((mask & (1u << c)) == 0 && !mixCh34)) {
                continue;
            }
            if (CRingBuffer::WriteAvailable(&m_asioRing) < period) {
                // The buffer of the channel that found the ring full is lost.
                CRingBuffer::Flush(&m_asioRing);
                continue;
            }
            written = true;
            // One reading of the entry: the host may replace it meanwhile.
            const SampleRegion buffer =
                m_clientBuffers[ClientBufferIndex(DrvClientKind::ASIO, DRVDIR_OUTPUT, c, half)];
            if (buffer.address != nullptr) {
                sources[c] = buffer;
            }
        }
        if (written) {
            m_asioRing.m_writerBusy = 1;
            WriteAsioPeriod(this, sources, period);
        }
        m_asioRing.m_writerBusy = 0;
    }
    KeReleaseSpinLock(&m_outputLock, oldIrql);
    return STATUS_SUCCESS;
}

uint32_t CUsbCommon::IsAsioStreamRunning() const
{
    if (m_pDrvStatus == nullptr) {
        return 0;
    }
    const uint32_t asioMasks = m_enableMasks[EnableMaskIndex(DrvClientKind::ASIO, DRVDIR_OUTPUT)] |
                               m_enableMasks[EnableMaskIndex(DrvClientKind::ASIO, DRVDIR_INPUT)];
    // A host that stopped switching buffers stops writing 0 here.
    return asioMasks != 0 && m_pDrvStatus->periodCounter <= 9 ? 1 : 0;
}
