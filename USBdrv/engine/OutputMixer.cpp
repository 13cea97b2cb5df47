// The output mixer: once per output transfer, every active client output
// channel is copied or summed into the staging buffer, metered, and fed to
// the routing rings. Runs under m_outputLock.

#include "USBdrv/engine/RingSamples.h"
#include "USBdrv/engine/UsbCommon.h"

#include <km_atomics.h>

namespace {

constexpr DrvClientKind kMixedKinds[] = {DrvClientKind::MME, DrvClientKind::MMEDOLBY,
                                         DrvClientKind::ASIO};

SampleRun Silence(const CUsbCommon* engine, uint32_t frames)
{
    SampleRun run = {};
    run.region1 = SampleRegion{engine->m_silence, 1};
    run.count1 = frames;
    return run;
}

// One channel of `frames` interleaved frames from the ring's read index. The
// wrap point may split a frame, so each sample goes to the region it lies in.
SampleRun InterleavedChannel(const CRingBuffer* ring, uint32_t channel, uint32_t frames)
{
    const uint32_t channels = ring->m_channels;
    const CRingRegions regions = CRingBuffer::GetReadRegions(ring, channels * frames);
    const uint32_t inFirst = regions.firstCount;

    const uint32_t offset = channel % channels;
    const uint32_t count1 = inFirst > offset ? (inFirst - offset + channels - 1) / channels : 0;
    SampleRun run = {};
    run.region1 = SampleRegion{reinterpret_cast<int32_t*>(regions.first) + offset, channels};
    run.count1 = count1;
    if (regions.second != nullptr) {
        const uint32_t firstInSecond = offset + count1 * channels - inFirst;
        run.region2 =
            SampleRegion{reinterpret_cast<int32_t*>(regions.second) + firstInSecond, channels};
        run.count2 = frames - count1;
    }
    return run;
}

// Puts `count` source samples at `position` of a mono ring's write slots.
void PlaceInRing(SampleRegion source, uint32_t count, uint32_t position, const SampleRun& slots,
                 bool add)
{
    SampleRegion target1 = {nullptr, 1};
    SampleRegion target2 = slots.region2;
    uint32_t inFirst = 0;
    if (position < slots.count1) {
        target1.address = slots.region1.address + position;
        inFirst = slots.count1 - position < count ? slots.count1 - position : count;
    } else if (target2.address != nullptr) {
        target2.address += position - slots.count1;
    }
    if (add) {
        AddIntoRegionsSaturated(source, target1, inFirst, target2, count - inFirst, 0);
    } else {
        CopyIntoRegions(source, target1, inFirst, target2, count - inFirst, 0);
    }
}

// Writes one routed source into the next `frames` slots of its target ring;
// the write index moves once per target when the period is committed.
void RouteChannel(CUsbCommon* engine, const PatchLink& link, const SampleRun& source,
                  uint32_t frames)
{
    const uint32_t target = LinkTargetIndex(link);
    ++engine->m_routeSources[target];
    CRingBuffer* ring = engine->m_routingRings[target];
    if (ring == nullptr || engine->m_routeDropped[target] != 0) {
        return;
    }

    if (CRingBuffer::WriteAvailable(ring) < frames) {
        // Nobody drains this ring. Emptying it here would move the read
        // index under a consumer that may be inside its pass, so the
        // consumer is asked to discard it, and the target gets nothing this
        // period: a later source must not add onto storage nobody wrote.
        engine->m_routeDropped[target] = 1;
        WriteReleaseU32(&engine->m_routeDiscardRequests[target],
                        engine->m_routeDiscardRequests[target] + 1);
        return;
    }
    ++engine->m_routeFed[target];

    const SampleRun slots = ChannelOfFrames(CRingBuffer::GetWriteRegions(ring, frames), 0, 1, 1);
    const bool add = engine->m_routeSources[target] > 1;
    PlaceInRing(source.region1, source.count1, 0, slots, add);
    PlaceInRing(source.region2, source.count2, source.count1, slots, add);
}

// Whether a channel after `channel` of the same ring is enabled, so that the
// ring is released there and not yet.
bool LaterChannelOfRingEnabled(CUsbCommon* engine, DrvClientKind kind, uint32_t mask,
                               uint32_t channel, const CRingBuffer* ring)
{
    const uint32_t last = channel - channel % ring->m_channels + ring->m_channels - 1;
    for (uint32_t c = channel + 1; c <= last && c < DRV_LOGICAL_CHANNELS; ++c) {
        if ((mask & (1u << c)) != 0 &&
            engine->m_clientRings[ClientRingIndex(kind, DRVDIR_OUTPUT, c)] == ring) {
            return true;
        }
    }
    return false;
}

// A render ring is consumed once per period, after its last enabled
// channel (a stereo ring with only its first channel enabled is consumed
// too), and only when it held the whole period; a short ring keeps its
// samples.
void ReleaseSources(CUsbCommon* engine, DrvClientKind kind, uint32_t mask, uint32_t frames)
{
    for (uint32_t c = 0; c < DRV_LOGICAL_CHANNELS; ++c) {
        CRingBuffer* ring = engine->m_clientRings[ClientRingIndex(kind, DRVDIR_OUTPUT, c)];
        if ((mask & (1u << c)) == 0 || ring == nullptr) {
            continue;
        }
        const uint32_t channels = ring->m_channels;
        if (LaterChannelOfRingEnabled(engine, kind, mask, c, ring)) {
            continue;
        }
        if (CRingBuffer::ReadAvailable(ring) >= channels * frames) {
            CRingBuffer::AdvanceRead(ring, channels * frames);
        }
        ring->m_readerBusy = 0;
    }

    CRingBuffer* asio = &engine->m_asioRing;
    if (kind == DrvClientKind::ASIO && asio->m_readerBusy != 0) {
        const uint32_t held = CRingBuffer::ReadAvailable(asio);
        const uint32_t period = ENGINE_ASIO_RING_CHANNELS * frames;
        CRingBuffer::AdvanceRead(asio, held < period ? held : period);
        asio->m_readerBusy = 0;
    }
}

void CommitRouting(CUsbCommon* engine, uint32_t frames)
{
    for (uint32_t target = 0; target < ENGINE_ROUTING_SLOTS; ++target) {
        if (engine->m_routeFed[target] == 0) {
            continue;
        }
        CRingBuffer::AdvanceWrite(engine->m_routingRings[target], frames);
        engine->m_routeFed[target] = 0;
    }
}

} // namespace

void CUsbCommon::TriggerMix(uint32_t frames)
{
    // The first completion after a start only arms the mixer.
    if (m_mixStart != 0) {
        MixOutput(frames);
        m_mixStart = 0;
    } else {
        PassAsioOutput(frames);
    }
    m_mixStart = 1;
}

SampleRun CUsbCommon::FetchSource(DrvClientKind kind, uint32_t channel, uint32_t frames)
{
    switch (kind) {
    case DrvClientKind::MME:
    case DrvClientKind::MMEDOLBY: {
        const CRingBuffer* ring = m_clientRings[ClientRingIndex(kind, DRVDIR_OUTPUT, channel)];
        if (ring == nullptr || CRingBuffer::ReadAvailable(ring) < ring->m_channels * frames) {
            return Silence(this, frames);
        }
        return InterleavedChannel(ring, channel, frames);
    }
    case DrvClientKind::ASIO:
        if (m_preRollCounter <= m_preRollLimit ||
            CRingBuffer::ReadAvailable(&m_asioRing) < ENGINE_ASIO_RING_CHANNELS * frames) {
            return Silence(this, frames);
        }
        m_asioRing.m_readerBusy = 1;
        return InterleavedChannel(&m_asioRing, channel, frames);
    default: return SampleRun{};
    }
}

void CUsbCommon::MeasurePeak(SampleRegion region, uint32_t count, uint32_t direction,
                             uint32_t channel)
{
    const int8_t peak = PeakByte(PeakOfRegion(region, count));
    if (direction == DRVDIR_OUTPUT) {
        m_pDrvStatus->outputPeaks[channel] = peak;
    } else {
        m_pDrvStatus->inputPeaks[channel] = peak;
    }
}

void CUsbCommon::MixOutput(uint32_t frames)
{
    RtlZeroMemory(m_hwWriters, sizeof(m_hwWriters));
    RtlZeroMemory(m_routeSources, sizeof(m_routeSources));
    RtlZeroMemory(m_routeFed, sizeof(m_routeFed));
    RtlZeroMemory(m_routeDropped, sizeof(m_routeDropped));

    // Control commands rewrite the settings while we run; one period works
    // from one reading of the flag.
    const bool mixCh34 = m_settings.mixCh34ToCh12 != 0;
    const bool streamExists = StreamObjectExists();

    for (DrvClientKind kind : kMixedKinds) {
        const uint32_t mask = m_enableMasks[EnableMaskIndex(kind, DRVDIR_OUTPUT)];
        if (mask == 0) {
            continue;
        }
        const bool portMuted = m_settings.links[LinkIndex(kind, 0)].portMute != 0;

        for (uint32_t c = 0; c < DRV_LOGICAL_CHANNELS; ++c) {
            const PatchLink link = m_settings.links[LinkIndex(kind, c)];
            const bool connected = link.connected != 0;
            if ((mask & (1u << c)) == 0 && !connected && !mixCh34) {
                continue;
            }

            const uint32_t t = mixCh34 ? (c & 1) : c;
            ++m_hwWriters[c];
            if (mixCh34 && c >= 2) {
                ++m_hwWriters[c & 1];
            }
            const SampleRegion target =
                m_hwHalfBuffers[HardwareBufferIndex(ENGINE_STAGING_HALF, DRVDIR_OUTPUT, t)];
            const SampleRun source = FetchSource(kind, c, frames);

            if (connected && portMuted) {
                // A muted channel contributes nothing; the sources before it
                // on the same output keep their samples.
                if (m_hwWriters[t] == 1) {
                    ZeroRegion(target, frames);
                }
                m_pDrvStatus->outputPeaks[c] = 0;
            } else if (target.address != nullptr) {
                if (m_hwWriters[t] > 1) {
                    AddRegionsSaturated(target, source.region1, source.count1, source.region2,
                                        source.count2);
                } else {
                    CopyRegions(target, source.region1, source.count1, source.region2,
                                source.count2);
                }
                if (streamExists) {
                    MeasurePeak(target, source.count1 + source.count2, DRVDIR_OUTPUT, c);
                } else {
                    m_pDrvStatus->outputPeaks[c] = 0;
                }
            }

            if (connected) {
                RouteChannel(this, link, source, frames);
            }
        }
        ReleaseSources(this, kind, mask, frames);
    }
    CommitRouting(this, frames);
}
