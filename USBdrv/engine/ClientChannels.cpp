// The clients' channels: enable bits, the client buffer and ring tables,
// and the clearing and silencing that goes with a disable. A ring is reset
// from here only by the side that may move its index, or with the lock of
// the side that runs at the same time, so that no ring ever reports more
// than it holds.

#include "USBdrv/engine/UsbCommon.h"
#include "USBdrv/usb/UsbStream.h"

#include <km_atomics.h>

namespace {

bool ValidChannel(DrvClientKind kind, uint32_t direction, uint32_t channel)
{
    const int32_t k = static_cast<int32_t>(kind);
    return k >= 0 && k <= static_cast<int32_t>(DrvClientKind::INPUT) &&
           direction < ENGINE_DIRECTIONS && channel < ENGINE_CHANNELS;
}

// The spin lock of the completion routine that reads a direction's tables.
KSPIN_LOCK* TableLock(CUsbCommon* engine, uint32_t direction)
{
    return direction == DRVDIR_INPUT ? &engine->m_inputLock : &engine->m_outputLock;
}

// The mixer and the ASIO output command use the ASIO ring under the output lock.
void ResetAsioRing(CUsbCommon* engine)
{
    const KIRQL oldIrql = KeAcquireSpinLockRaiseToDpc(&engine->m_outputLock);
    EmptyRing(&engine->m_asioRing);
    engine->m_preRollCounter = 0;
    KeReleaseSpinLock(&engine->m_outputLock, oldIrql);
}

// A new host answers its own periods, none of an earlier host's.
void ReleaseHeldAsioPeriod(CUsbCommon* engine)
{
    const KIRQL oldIrql = KeAcquireSpinLockRaiseToDpc(&engine->m_inputLock);
    engine->m_asioPeriodHeld = 0;
    KeReleaseSpinLock(&engine->m_inputLock, oldIrql);
}

// With a stream left, the input side may be inside its pass over the ring:
// it is asked to discard, which also zeroes what it discards.
void DiscardRoutingRing(CUsbCommon* engine, uint32_t slot)
{
    CRingBuffer* ring = engine->m_routingRings[slot];
    if (ring == nullptr) {
        return;
    }
    if (StreamRecordsExist(engine)) {
        const KIRQL oldIrql = KeAcquireSpinLockRaiseToDpc(&engine->m_outputLock);
        WriteReleaseU32(&engine->m_routeDiscardRequests[slot],
                        engine->m_routeDiscardRequests[slot] + 1);
        KeReleaseSpinLock(&engine->m_outputLock, oldIrql);
        return;
    }
    EmptyRing(ring);
    engine->m_routeDiscardsDone[slot] = engine->m_routeDiscardRequests[slot];
}

// A render ring's consumer is the mixer: under its lock the read index may
// move up to the audio driver's write index.
void EmptyRenderRing(CUsbCommon* engine, DrvClientKind kind, uint32_t channel)
{
    if (kind != DrvClientKind::MME && kind != DrvClientKind::MMEDOLBY) {
        return;
    }
    const KIRQL oldIrql = KeAcquireSpinLockRaiseToDpc(&engine->m_outputLock);
    CRingBuffer* ring = engine->m_clientRings[ClientRingIndex(kind, DRVDIR_OUTPUT, channel)];
    if (ring != nullptr) {
        CRingBuffer::AdvanceRead(ring, CRingBuffer::ReadAvailable(ring));
    }
    KeReleaseSpinLock(&engine->m_outputLock, oldIrql);
}

void WriteMask(CUsbCommon* engine, DrvClientKind kind, uint32_t direction, uint32_t mask)
{
    KSPIN_LOCK* lock = TableLock(engine, direction);
    const KIRQL oldIrql = KeAcquireSpinLockRaiseToDpc(lock);
    WriteReleaseU32(&engine->m_enableMasks[EnableMaskIndex(kind, direction)], mask);
    KeReleaseSpinLock(lock, oldIrql);
}

// The input side's halves and the mixer's start, as every start has them.
void ResetBookkeeping(CUsbCommon* engine)
{
    KIRQL oldIrql = KeAcquireSpinLockRaiseToDpc(&engine->m_outputLock);
    engine->m_mixStart = 0;
    KeReleaseSpinLock(&engine->m_outputLock, oldIrql);
    oldIrql = KeAcquireSpinLockRaiseToDpc(&engine->m_inputLock);
    engine->m_inputHalf = 0;
    engine->m_asioHalf = 0;
    engine->m_pDrvStatus->asioHalf = 0;
    KeReleaseSpinLock(&engine->m_inputLock, oldIrql);
}

} // namespace

uint32_t CUsbCommon::IsChannelEnabled(DrvClientKind kind, uint32_t direction,
                                      uint32_t channel) const
{
    if (!ValidChannel(kind, direction, channel)) {
        return 0;
    }
    return (ReadNoFenceU32(&m_enableMasks[EnableMaskIndex(kind, direction)]) >> channel) & 1;
}

uint32_t CUsbCommon::AnyChannelEnabled() const
{
    for (const uint32_t& mask : m_enableMasks) {
        if ((ReadNoFenceU32(&mask) & DRV_CHANNEL_MASK_ALL) != 0) {
            return 1;
        }
    }
    return 0;
}

uint32_t CUsbCommon::EnableChannel(DrvClientKind kind, uint32_t direction, uint32_t channel,
                                   uint32_t onOff)
{
    if (m_pDrvStatus == nullptr || !ValidChannel(kind, direction, channel)) {
        return 0;
    }
    LockStreams();
    const uint32_t bit = 1u << channel;
    const uint32_t mask = m_enableMasks[EnableMaskIndex(kind, direction)];

    if (onOff != 0) {
        if (kind == DrvClientKind::ASIO) {
            ResetAsioRing(this);
            ReleaseHeldAsioPeriod(this);
            m_pDrvStatus->asioHalf = 0;
        }
        WriteMask(this, kind, direction, mask | bit);
        if (!StreamObjectExists()) {
            ClearBuffers();
            StopStreams();
            SelectZeroBandwidth();
            SetSampleRate(m_settings.sampleRate);
            ResetBookkeeping(this);
            if (!NT_SUCCESS(StartAfterTiming())) {
                WriteMask(this, kind, direction,
                          m_enableMasks[EnableMaskIndex(kind, direction)] & ~bit);
            }
        }
        UnlockStreams();
        return 0;
    }

    WriteMask(this, kind, direction, mask & ~bit);
    ClearPeaks();
    if (AnyChannelEnabled() == 0) {
        ClearBuffers();
        ResetBookkeeping(this);
    }
    SilenceChannel(kind, direction, channel);
    // Storage outside what a routing ring holds is zero already: its
    // consumer zeroes what it takes.
    DiscardRoutingRing(this, LinkIndex(kind, channel));
    if (!StreamRecordsExist(this)) {
        for (CRingBuffer* ring : m_routingRings) {
            CRingBuffer::ClearStorage(ring);
        }
    }
    UnlockStreams();
    return 0;
}

void CUsbCommon::SetClientBuffer(DrvClientKind kind, uint32_t direction, uint32_t channel,
                                 uint32_t half, int32_t* address, uint32_t stride)
{
    if (!ValidChannel(kind, direction, channel) || half >= ENGINE_HALVES) {
        return;
    }
    KSPIN_LOCK* lock = TableLock(this, direction);
    const KIRQL oldIrql = KeAcquireSpinLockRaiseToDpc(lock);
    m_clientBuffers[ClientBufferIndex(kind, direction, channel, half)] =
        SampleRegion{address, address != nullptr ? stride : 0};
    KeReleaseSpinLock(lock, oldIrql);
}

void CUsbCommon::SetClientRing(DrvClientKind kind, uint32_t direction, uint32_t channel,
                               CRingBuffer* ring)
{
    if (!ValidChannel(kind, direction, channel)) {
        return;
    }
    KSPIN_LOCK* lock = TableLock(this, direction);
    const KIRQL oldIrql = KeAcquireSpinLockRaiseToDpc(lock);
    m_clientRings[ClientRingIndex(kind, direction, channel)] = ring;
    KeReleaseSpinLock(lock, oldIrql);
}

void CUsbCommon::SilenceChannel(DrvClientKind kind, uint32_t direction, uint32_t channel)
{
    if (!ValidChannel(kind, direction, channel)) {
        return;
    }
    KSPIN_LOCK* lock = TableLock(this, direction);
    const KIRQL oldIrql = KeAcquireSpinLockRaiseToDpc(lock);
    for (uint32_t half = 0; half < ENGINE_HALVES; ++half) {
        const SampleRegion buffer =
            m_clientBuffers[ClientBufferIndex(kind, direction, channel, half)];
        if (buffer.address != nullptr) {
            ZeroRegion(buffer, m_latency);
        }
    }
    KeReleaseSpinLock(lock, oldIrql);
    if (direction == DRVDIR_OUTPUT) {
        EmptyRenderRing(this, kind, channel);
    }
}

NTSTATUS CUsbCommon::ClearBuffers()
{
    LockStreams();
    if (m_outputStream == nullptr) {
        UnlockStreams();
        return STATUS_INVALID_PARAMETER;
    }
    const KIRQL oldIrql = KeAcquireSpinLockRaiseToDpc(&m_outputLock);
    for (uint32_t i = 0; i < m_settings.bufferNumber && i < USB_STREAM_TRANSFERS; ++i) {
        RtlZeroMemory(m_outTransferBuffers[i], ENGINE_STREAM_BLOCK_BYTES);
    }
    const SampleRegion halves =
        m_hwHalfBuffers[HardwareBufferIndex(ENGINE_STAGING_HALF, DRVDIR_OUTPUT, 0)];
    if (halves.address != nullptr) {
        RtlZeroMemory(halves.address, ENGINE_HALVES * ENGINE_STREAM_BLOCK_BYTES);
    }
    m_accumulator44k = 0;
    KeReleaseSpinLock(&m_outputLock, oldIrql);

    for (uint32_t slot = 0; slot < ENGINE_ROUTING_SLOTS; ++slot) {
        DiscardRoutingRing(this, slot);
    }
    UnlockStreams();
    return STATUS_SUCCESS;
}
