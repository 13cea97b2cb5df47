// A lower device between a rig's engine and the simulated device: it keeps
// every playback transfer until the test completes it, as a bus that is
// late or never gives a transfer back, and passes every other request down.
// For the tests of a stop the bus outlasts and the benchmark of one output
// completion.
#pragma once

#include "USBdrv/engine/tests/EngineDevice.h"

#include <cstdint>

class CPlaybackHolder
{
public:
    // Puts itself below the rig's engine; before the engine's start.
    explicit CPlaybackHolder(CEngineDevice& rig);
    // Gives the held transfers to the device and the engine its device back.
    ~CPlaybackHolder();
    CPlaybackHolder(const CPlaybackHolder&) = delete;
    CPlaybackHolder& operator=(const CPlaybackHolder&) = delete;

    bool Ready() const { return m_device != nullptr; }
    uint32_t Held() const { return m_count; }
    // The oldest held transfer completes with `status`, at DISPATCH_LEVEL
    // as the bus completes it.
    void CompleteOldest(NTSTATUS status);
    // From now on every transfer goes on to the device, the held ones first.
    void Release();

private:
    static NTSTATUS Dispatch(PDEVICE_OBJECT device, PIRP irp);
    PIRP TakeOldest();

    CEngineDevice& m_rig;
    PDRIVER_OBJECT m_driver = nullptr;
    PDEVICE_OBJECT m_device = nullptr;
    bool m_holding = true;
    // In the order they came; at most one per transfer of a stream.
    PIRP m_held[USB_STREAM_TRANSFERS] = {};
    uint32_t m_first = 0;
    uint32_t m_count = 0;
};
