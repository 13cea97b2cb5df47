// The input distribution: the engine's input clock. Every whole period of
// `m_latency` frames in the input ring fills the ASIO and Windows-audio
// input channels from the hardware inputs or the routing, meters the
// hardware inputs, hands the capture data to the audio driver and wakes the
// ASIO driver. Runs under m_inputLock.

#include "USBdrv/engine/RingSamples.h"
#include "USBdrv/engine/UsbCommon.h"

#include <km_atomics.h>

namespace {

// Moves up to `request` routed samples into `target` (nowhere when its
// address is null) and leaves the consumed storage zeroed; returns the count.
uint32_t ConsumeRouted(CRingBuffer* ring, uint32_t request, SampleRegion target)
{
    const CRingRegions regions = CRingBuffer::GetReadRegions(ring, request);
    const SampleRun slots = ChannelOfFrames(regions, 0, 1, 1);
    CopyRegions(target, slots.region1, slots.count1, slots.region2, slots.count2);
    ZeroRegion(slots.region1, slots.count1);
    ZeroRegion(slots.region2, slots.count2);
    CRingBuffer::AdvanceRead(ring, regions.total);
    return regions.total;
}

// The output side asked for this ring to be emptied: everything it holds
// is older than what the output side could not route.
void DiscardIfRequested(CUsbCommon* engine, uint32_t slot, CRingBuffer* ring)
{
    const uint32_t requests = ReadAcquireU32(&engine->m_routeDiscardRequests[slot]);
    if (requests == engine->m_routeDiscardsDone[slot]) {
        return;
    }
    ConsumeRouted(ring, ring->m_size, SampleRegion{nullptr, 1});
    engine->m_routeDiscardsDone[slot] = requests;
}

// Without a cable the client input gets its own input; with cables, what
// the mixer routed to it plus the hardware input a cable brings along.
void ServeInput(CUsbCommon* engine, DrvClientKind kind, uint32_t channel, SampleRegion buffer,
                const SampleRun& ownInput, const SampleRun (&hardwareInputs)[2], uint32_t latency)
{
    const uint32_t slot = LinkIndex(kind, channel);
    const PatchLink link = engine->m_settings.links[slot];
    if (link.linkCount == 0) {
        CopyRegions(buffer, ownInput.region1, ownInput.count1, ownInput.region2, ownInput.count2);
        return;
    }

    uint32_t routed = 0;
    CRingBuffer* ring = engine->m_routingRings[slot];
    if (ring != nullptr) {
        DiscardIfRequested(engine, slot, ring);
        routed = ConsumeRouted(ring, latency, buffer);
    }
    // A short ring leaves the rest of the period silent.
    ZeroRegion(SampleRegion{buffer.address + static_cast<uintptr_t>(routed) * buffer.stride,
                            buffer.stride},
               latency - routed);

    // Only the two hardware inputs exist; a record restored from the
    // registry may carry anything here.
    if (link.inputSource == 0 || link.inputSource == 1) {
        const SampleRun& input = hardwareInputs[link.inputSource];
        AddRegionsSaturated(buffer, input.region1, input.count1, input.region2, input.count2);
    }
}

void HandOverCapture(CUsbCommon* engine, uint32_t channel, uint32_t mmeMask, uint32_t latency)
{
    if ((mmeMask & (1u << channel)) == 0) {
        return;
    }
    CRingBuffer* ring =
        engine->m_clientRings[ClientRingIndex(DrvClientKind::MME, DRVDIR_INPUT, channel)];
    const SampleRegion buffer =
        engine->m_clientBuffers[ClientBufferIndex(DrvClientKind::MME, DRVDIR_INPUT, channel, 0)];
    if (ring == nullptr || buffer.address == nullptr) {
        return;
    }
    CRingBuffer::Write(ring, buffer.address, ring->m_channels * latency);
}

uint32_t AsioMasks(const CUsbCommon* engine)
{
    return engine->m_enableMasks[EnableMaskIndex(DrvClientKind::ASIO, DRVDIR_OUTPUT)] |
           engine->m_enableMasks[EnableMaskIndex(DrvClientKind::ASIO, DRVDIR_INPUT)];
}

// A period waits while the ASIO host still works on the one before; a host
// that lets half the input ring pile up loses a switch instead.
bool PeriodWaitsForAsio(CUsbCommon* engine)
{
    if (engine->m_asioPeriodHeld == 0) {
        return false;
    }
    if (AsioMasks(engine) == 0) {
        engine->m_asioPeriodHeld = 0;
        return false;
    }
    return CRingBuffer::ReadAvailable(&engine->m_inputRing) < ENGINE_INPUT_RING_BYTES / 2;
}

} // namespace

void CUsbCommon::ReleaseAsioPeriod()
{
    const KIRQL oldIrql = KeAcquireSpinLockRaiseToDpc(&m_inputLock);
    m_asioPeriodHeld = 0;
    DistributeInput();
    KeReleaseSpinLock(&m_inputLock, oldIrql);
}

void CUsbCommon::DistributeInput()
{
    const uint32_t latency = m_latency;
    const uint32_t periodBytes = latency * ENGINE_INPUT_FRAME_BYTES;
    const SampleRun silence = {SampleRegion{m_silence, 1}, latency, SampleRegion{nullptr, 1}, 0};

    while (CRingBuffer::ReadAvailable(&m_inputRing) >= periodBytes && !PeriodWaitsForAsio(this)) {
        // Hardware input k is sample k of each stereo frame.
        const CRingRegions regions = CRingBuffer::GetReadRegions(&m_inputRing, periodBytes);
        const SampleRun hardwareInputs[2] = {
            ChannelOfFrames(regions, 0, DRV_HARDWARE_CHANNELS, ENGINE_INPUT_FRAME_BYTES),
            ChannelOfFrames(regions, 1, DRV_HARDWARE_CHANNELS, ENGINE_INPUT_FRAME_BYTES),
        };
        const bool streamExists = StreamObjectExists();
        const uint32_t asioMask = m_enableMasks[EnableMaskIndex(DrvClientKind::ASIO, DRVDIR_INPUT)];
        const uint32_t mmeMask = m_enableMasks[EnableMaskIndex(DrvClientKind::MME, DRVDIR_INPUT)];

        for (uint32_t c = 0; c < DRV_LOGICAL_CHANNELS; ++c) {
            const SampleRun& ownInput = c < DRV_HARDWARE_CHANNELS ? hardwareInputs[c] : silence;
            if (c < DRV_HARDWARE_CHANNELS) {
                m_pDrvStatus->inputPeaks[c] = streamExists ? PeakByte(PeakOfRun(ownInput)) : 0;
            }

            if ((asioMask & (1u << c)) != 0) {
                const SampleRegion buffer = m_clientBuffers[ClientBufferIndex(
                    DrvClientKind::ASIO, DRVDIR_INPUT, c, m_inputHalf)];
                if (buffer.address != nullptr) {
                    ServeInput(this, DrvClientKind::ASIO, c, buffer, ownInput, hardwareInputs,
                               latency);
                }
            }
            if ((mmeMask & (1u << c)) != 0) {
                const SampleRegion buffer =
                    m_clientBuffers[ClientBufferIndex(DrvClientKind::MME, DRVDIR_INPUT, c, 0)];
                if (buffer.address != nullptr) {
                    ServeInput(this, DrvClientKind::MME, c, buffer, ownInput, hardwareInputs,
                               latency);
                }
            }
        }

        // Subdevice s carries channels 2s and 2s + 1 in one interleaved buffer.
        HandOverCapture(this, 0, mmeMask, latency);
        HandOverCapture(this, 2, mmeMask, latency);

        // The half this period filled is the half it reports; the frame
        // clock just after its last frame places the host's answer.
        const uint32_t backlog = CRingBuffer::ReadAvailable(&m_inputRing) - periodBytes;
        WriteReleaseU32(&m_asioPeriodEnd[m_asioHalf],
                        m_inputFrames - backlog / ENGINE_INPUT_FRAME_BYTES);
        m_pDrvStatus->asioHalf = m_asioHalf;
        m_inputHalf = 1 - m_inputHalf;
        if (m_callOuts != nullptr) {
            m_callOuts->NotifyCaptureStreams(m_pDrvDevice);
        }
        m_asioHalf = 1 - m_asioHalf;
        if (m_callOuts != nullptr && m_callOuts->SignalAsioEvent(m_pDrvDevice) != 0 &&
            AsioMasks(this) != 0) {
            m_asioPeriodHeld = 1;
        }

        CRingBuffer::AdvanceRead(&m_inputRing, regions.total);
    }
}
