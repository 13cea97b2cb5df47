// An engine on the simulated USB audio device: the rig's engine with the
// device plugged in as its lower device object, its transfer buffers, the
// descriptors read and the configuration selected, as the device's start
// leaves it. Tests then start and stop the streams and advance the clock.
#pragma once

#include "USBdrv/engine/tests/EngineRig.h"
#include "USBdrv/usb/UsbStream.h"

#include <sim/clock.h>
#include <sim/usb_device.h>

#include <memory>
#include <vector>

class CUsbEngineRig : public CEngineRig
{
public:
    static constexpr uint32_t kTransferBufferBytes = DRV_HARDWARE_CHANNELS * 4096;

    // Plugs the device in, once; faults the tests inject come after it.
    void Plug();

    // Plugs the device in when it is not and sets the engine up at this rate, latency and
    // buffer number; the device is configured and its rate set, nothing
    // streams. A result other than STATUS_SUCCESS is the failing step's.
    NTSTATUS Open(uint32_t rate, uint32_t latency, uint32_t bufferNumber);
    // As Open, up to the configuration only (the control requests' tests).
    NTSTATUS OpenUnconfigured(uint32_t rate, uint32_t latency, uint32_t bufferNumber);

    // The restart a client's first enable runs: timing, alternates, start.
    NTSTATUS Start();
    // Stops, selects zero bandwidth, unconfigures and frees everything the
    // USB side holds; the rig's destructor does it too.
    void Close();

    ~CUsbEngineRig();

    static void AdvanceMs(int64_t ms) { sim::Advance(std::chrono::milliseconds(ms)); }
    LONG Pending(uint32_t direction);
    // Transfers the device holds queued on an endpoint.
    static uint32_t DeviceQueued(bool capture);

    PDEVICE_OBJECT m_pdo = nullptr;

private:
    std::vector<std::unique_ptr<CPageBlock>> m_transferBuffers;
    bool m_open = false;
};
