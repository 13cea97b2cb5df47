// The ASIO host's output path into the mixer: each DRVCMD_ASIO_OUTPUT_READY
// puts one buffer half of every ASIO output channel into the ASIO ring. The
// first buffer is placed on the device's frame clock, behind the pre-roll,
// the transfers in flight and the packet grain (shared/AsioLatency.h), so
// that the host's output comes out at the latency the ASIO driver reports.

#include "USBdrv/engine/RingSamples.h"
#include "USBdrv/engine/UsbCommon.h"

#include <km_atomics.h>

namespace {

// Copies one buffer of every ASIO output channel, from frame `skip` on,
// into the ring's next frames; a channel without samples of its own gets
// silence there, never what an earlier buffer left in the storage.
void WriteAsioFrames(CUsbCommon* engine, const SampleRegion (&sources)[ENGINE_ASIO_RING_CHANNELS],
                     uint32_t skip, uint32_t frames)
{
    const CRingRegions regions =
        CRingBuffer::GetWriteRegions(&engine->m_asioRing, ENGINE_ASIO_RING_CHANNELS * frames);
    // Both indices of this ring move in whole frames, so a wrap never splits one.
    const SampleRun run =
        ChannelOfFrames(regions, 0, ENGINE_ASIO_RING_CHANNELS, ENGINE_ASIO_RING_CHANNELS);
    for (uint32_t c = 0; c < ENGINE_ASIO_RING_CHANNELS; ++c) {
        const SampleRegion source =
            sources[c].address == engine->m_silence
                ? sources[c]
                : SampleRegion{sources[c].address + skip * sources[c].stride, sources[c].stride};
        CopyIntoRegions(source, run.region1, run.count1, run.region2, run.count2, c);
    }
    CRingBuffer::AdvanceWrite(&engine->m_asioRing, regions.total);
}

// The first buffer after the ring was emptied: silence ahead of it, so that
// it plays AsioOutputLead frames after the end of the period it answers and
// every later buffer follows it without a gap. An answer later than that
// loses its frames that are already due. Returns the frames to skip.
uint32_t PlaceFirstBuffer(CUsbCommon* engine, uint32_t half, uint32_t latency)
{
    const uint32_t due = ReadAcquireU32(&engine->m_asioPeriodEnd[half]) +
                         AsioOutputLead(engine->m_timingRate, latency, engine->m_outTransfers);
    // The next transfer the mixer fills plays from m_outputFrames on.
    const int32_t ahead = static_cast<int32_t>(due - engine->m_outputFrames);
    if (ahead < 0) {
        const uint32_t late = static_cast<uint32_t>(-ahead);
        return late < latency ? late : latency;
    }
    const uint32_t room =
        CRingBuffer::WriteAvailable(&engine->m_asioRing) / ENGINE_ASIO_RING_CHANNELS;
    const uint32_t lead = static_cast<uint32_t>(ahead);
    const uint32_t silence = lead + latency <= room ? lead : room - latency;
    SampleRegion sources[ENGINE_ASIO_RING_CHANNELS];
    for (SampleRegion& source : sources) {
        source = SampleRegion{engine->m_silence, 0};
    }
    WriteAsioFrames(engine, sources, 0, silence);
    return 0;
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
    const bool mixCh34 = m_settings.mixCh34ToCh12 != 0;
    if (mask != 0 && started == 0) {
        // A host that has not started only counts towards the pre-roll.
        if (m_preRollCounter <= m_preRollLimit) {
            ++m_preRollCounter;
        }
    } else if (mask != 0) {
        const uint32_t latency = m_latency;
        m_asioRing.m_writerBusy = 1;
        // A ring without room for this buffer starts again from it.
        if (CRingBuffer::WriteAvailable(&m_asioRing) < ENGINE_ASIO_RING_CHANNELS * latency) {
            CRingBuffer::Flush(&m_asioRing);
            m_preRollCounter = 0;
        }
        uint32_t skip = 0;
        if (m_preRollCounter <= m_preRollLimit) {
            skip = PlaceFirstBuffer(this, half, latency);
            m_preRollCounter = m_preRollLimit + 1;
        }

        SampleRegion sources[ENGINE_ASIO_RING_CHANNELS];
        for (uint32_t c = 0; c < ENGINE_ASIO_RING_CHANNELS; ++c) {
            sources[c] = SampleRegion{m_silence, 0};
            if ((mask & (1u << c)) == 0 && !mixCh34) {
                continue;
            }
            // One reading of the entry: the host may replace it meanwhile.
            const SampleRegion buffer =
                m_clientBuffers[ClientBufferIndex(DrvClientKind::ASIO, DRVDIR_OUTPUT, c, half)];
            if (buffer.address != nullptr) {
                sources[c] = buffer;
            }
        }
        WriteAsioFrames(this, sources, skip, latency - skip);
        m_asioRing.m_writerBusy = 0;
    }
    KeReleaseSpinLock(&m_outputLock, oldIrql);
    return STATUS_SUCCESS;
}

void CUsbCommon::PassAsioOutput(uint32_t frames)
{
    if (m_enableMasks[EnableMaskIndex(DrvClientKind::ASIO, DRVDIR_OUTPUT)] == 0 ||
        m_preRollCounter <= m_preRollLimit) {
        return;
    }
    const uint32_t period = ENGINE_ASIO_RING_CHANNELS * frames;
    if (CRingBuffer::ReadAvailable(&m_asioRing) >= period) {
        CRingBuffer::AdvanceRead(&m_asioRing, period);
    }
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
