// The notification table: registration by the audio driver and the two
// walks the engine makes, render after each output transfer and capture
// once per input period.

#include "USBdrv/businterface/BusInterface.h"

#include "USBdrv/device/DrvDevice.h"

namespace {

constexpr uint32_t BUS_RENDER_PINS[] = {0, 6};
constexpr uint32_t BUS_CAPTURE_PINS[] = {2, 6};
// The walks visit the subdevices that carry the engine's channels.
constexpr uint32_t BUS_WALK_SUBDEVICES = 2;

LONG ReadLong(volatile LONG* value)
{
    return InterlockedCompareExchange(value, 0, 0);
}

void CallEntry(BusNotifyEntry* entry, uint32_t capture, uint32_t pin)
{
    if (ReadLong(&entry->enabled) != 1) {
        return;
    }
    BusNotifyCallback* callback = entry->callback;
    void* context = entry->context;
    if (callback != nullptr) {
        callback(capture, pin, context);
    }
}

template <size_t N> void Walk(CDrvDevice* device, uint32_t capture, const uint32_t (&pins)[N])
{
    for (uint32_t subdevice = 0; subdevice < BUS_WALK_SUBDEVICES; ++subdevice) {
        for (uint32_t pin : pins) {
            CallEntry(&device->m_busState.notifyTable[BusNotifyIndex(capture, subdevice, pin)],
                      capture, pin);
        }
    }
}

// After this no walk still holds what it read of an entry disabled before.
void WaitForWalks(CDrvDevice* device, uint32_t capture)
{
    CUsbCommon* engine = device->m_pUsbCommon;
    if (capture == DRVDIR_INPUT) {
        // The capture walk runs under the input lock.
        if (engine != nullptr) {
            KIRQL oldIrql;
            KeAcquireSpinLock(&engine->m_inputLock, &oldIrql);
            KeReleaseSpinLock(&engine->m_inputLock, oldIrql);
        }
        return;
    }
    while (ReadLong(&device->m_busState.renderWalks) != 0) {
        KeMemoryBarrier();
    }
}

} // namespace

void BusRegisterNotify(CDrvDevice* device, const BusNotifyParams* params)
{
    if (params->capture >= BUS_NOTIFY_DIRECTIONS || params->subdevice >= BUS_NOTIFY_SUBDEVICES ||
        params->pin >= BUS_NOTIFY_PINS) {
        return;
    }
    BusNotifyEntry* entry =
        &device->m_busState
             .notifyTable[BusNotifyIndex(params->capture, params->subdevice, params->pin)];
    InterlockedExchange(&entry->enabled, 0);
    WaitForWalks(device, params->capture);
    entry->callback = params->callback;
    entry->context = params->context;
    if (params->context != nullptr) {
        InterlockedExchange(&entry->enabled, 1);
    }
}

void NotifyRenderStreams(CDrvDevice* device)
{
    InterlockedIncrement(&device->m_busState.renderWalks);
    Walk(device, DRVDIR_OUTPUT, BUS_RENDER_PINS);
    InterlockedDecrement(&device->m_busState.renderWalks);
}

void NotifyCaptureStreams(CDrvDevice* device)
{
    Walk(device, DRVDIR_INPUT, BUS_CAPTURE_PINS);
}
