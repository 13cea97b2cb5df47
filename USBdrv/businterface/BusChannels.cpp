// Subdevice s carries the engine's Windows-audio channels 2s and 2s + 1
// (kind MME); subdevice 9 carries kind MMEDOLBY from channel 0. A request
// whose direction, subdevice or channel count falls outside the engine's
// tables changes nothing.

#include "USBdrv/businterface/BusChannels.h"

#include "USBdrv/engine/UsbCommon.h"

namespace {

struct BusChannelRange
{
    DrvClientKind kind;
    uint32_t direction;
    uint32_t first; // engine channel of stream channel 0
    uint32_t count;
};

bool ResolveChannels(uint32_t capture, uint32_t subdevice, uint32_t channels,
                     BusChannelRange* range)
{
    if (capture >= ENGINE_DIRECTIONS || channels > ENGINE_CHANNELS) {
        return false;
    }
    if (subdevice == BUS_SUBDEVICE_DOLBY) {
        *range = {DrvClientKind::MMEDOLBY, capture, 0, channels};
        return true;
    }
    if (subdevice >= ENGINE_CHANNELS / 2 || 2 * subdevice + channels > ENGINE_CHANNELS) {
        return false;
    }
    *range = {DrvClientKind::MME, capture, 2 * subdevice, channels};
    return true;
}

// After a detach no completion still works with what it read before: the
// direction's path runs under its own lock.
void WaitForDirection(CUsbCommon* engine, uint32_t direction)
{
    PKSPIN_LOCK lock = direction == DRVDIR_INPUT ? &engine->m_inputLock : &engine->m_outputLock;
    KIRQL oldIrql;
    KeAcquireSpinLock(lock, &oldIrql);
    KeReleaseSpinLock(lock, oldIrql);
}

} // namespace

void BusSetCaptureBuffer(CUsbCommon* engine, const BusBufferParams* params)
{
    BusChannelRange range;
    if (!ResolveChannels(params->capture, params->subdevice, params->channels, &range)) {
        return;
    }
    for (uint32_t i = 0; i < range.count; ++i) {
        engine->SetClientBuffer(range.kind, range.direction, range.first + i, 0,
                                params->buffer == nullptr ? nullptr : params->buffer + i,
                                params->stride);
    }
    if (params->buffer == nullptr) {
        WaitForDirection(engine, range.direction);
    }
}

void BusSetRingBuffer(CUsbCommon* engine, const BusRingParams* params)
{
    BusChannelRange range;
    if (!ResolveChannels(params->capture, params->subdevice, params->channels, &range)) {
        return;
    }
    for (uint32_t i = 0; i < range.count; ++i) {
        engine->SetClientRing(range.kind, range.direction, range.first + i, params->ring);
    }
    if (params->ring == nullptr) {
        WaitForDirection(engine, range.direction);
    }
}

void BusStart(CUsbCommon* engine, const BusStreamParams* params)
{
    BusChannelRange range;
    if (!ResolveChannels(params->capture, params->subdevice, params->channels, &range)) {
        return;
    }
    for (uint32_t i = 0; i < range.count; ++i) {
        engine->EnableChannel(range.kind, range.direction, range.first + i, 1);
    }
}

void BusStop(CUsbCommon* engine, const BusStreamParams* params)
{
    if (params->capture == BUS_STOP_ALL) {
        engine->SetStreaming(0);
        return;
    }
    BusChannelRange range;
    if (!ResolveChannels(params->capture, params->subdevice, params->channels, &range)) {
        return;
    }
    engine->ClearPeaks();
    for (uint32_t i = 0; i < range.count; ++i) {
        engine->EnableChannel(range.kind, range.direction, range.first + i, 0);
    }
}
