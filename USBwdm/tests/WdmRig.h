// The audio driver as the system runs it here: the USB side (the simulated
// USB device with the USB driver's device object and engine), the child
// device (a test double until the USB driver's own is in this tree), and
// q57MZUSBWDM loaded on it, added and started through the I/O manager.
#pragma once

#include "FakeAudioBus.h"
#include "USBdrv/device/DrvDevice.h"
#include "USBwdm/Adapter.h"

#include <sim/audio_client.h>

#include <gtest/gtest.h>

#include <vector>

namespace wdmtest {

// A client's data range: 2 channels, these bits and rates.
KSDATARANGE_AUDIO ClientRange(ULONG minBits, ULONG maxBits, ULONG minRate, ULONG maxRate,
                              ULONG channels = 2);

// A KSDATAFORMAT with a WAVEFORMATEX or WAVEFORMATEXTENSIBLE body.
struct WaveFormat
{
    KSDATAFORMAT header;
    WAVEFORMATEXTENSIBLE wave;
};
WaveFormat PcmFormat(WORD channels, WORD bits, DWORD rate);
WaveFormat ExtensibleFormat(WORD channels, WORD containerBits, WORD validBits, DWORD rate);

class WdmAudioTest : public testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Loads the audio driver on the child and starts it; the start's status.
    NTSTATUS StartAdapter();
    NTSTATUS SendPnp(UCHAR minor);
    NTSTATUS SendDevicePower(DEVICE_POWER_STATE state);
    void RemoveAdapter();
    // Closes the pins and filters the test opened.
    void CloseAll();

    // The USB side.
    CDrvDevice* Device() const { return m_device; }
    CUsbCommon* Engine() const;
    // Sets the device's rate as the panel would.
    void SetDeviceRate(uint32_t rate);
    bool ChannelEnabled(DrvClientKind kind, uint32_t direction, uint32_t channel) const;
    static void AdvanceMs(int64_t ms);

    // Filters and pins the test opens, closed at the end.
    sim::AudioFilter* OpenFilter(const wchar_t* reference);
    NTSTATUS OpenPin(sim::AudioFilter* filter, ULONG pin, const WaveFormat& format,
                     sim::AudioPin** opened);

    FakeAudioBus m_bus;
    PDRIVER_OBJECT m_driver = nullptr;
    PDEVICE_OBJECT m_fdo = nullptr;

private:
    void StartUsbSide();
    void StopUsbSide();

    PDRIVER_OBJECT m_usbDriver = nullptr;
    PDEVICE_OBJECT m_usbFdo = nullptr;
    CDrvDevice* m_device = nullptr;
    std::vector<sim::AudioFilter*> m_filters;
    std::vector<sim::AudioPin*> m_pins;
};

} // namespace wdmtest
