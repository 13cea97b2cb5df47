// The audio driver as the system runs it here: q57mzusbdrv and q57MZUSBWDM
// installed, the simulated USB device plugged in, and the PnP manager
// loading the audio driver on the USB driver's child device. A fixture that
// clears m_realChild in its constructor runs the audio driver on the child's
// test double instead, over the USB driver's device object made by hand,
// to record the bus requests or make them fail.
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

    // On the test double: loads the audio driver on the child and starts it;
    // the start's status. On the real child the PnP manager has started it.
    NTSTATUS StartAdapter();
    NTSTATUS SendPnp(UCHAR minor);
    NTSTATUS SendDevicePower(DEVICE_POWER_STATE state);
    void RemoveAdapter();
    // Closes the pins and filters the test opened.
    void CloseAll();

    // The USB side.
    CDrvDevice* Device() const;
    CUsbCommon* Engine() const;
    // Sets the device's rate as the panel would.
    void SetDeviceRate(uint32_t rate);
    bool ChannelEnabled(DrvClientKind kind, uint32_t direction, uint32_t channel) const;
    static void AdvanceMs(int64_t ms);

    // Filters and pins the test opens, closed at the end.
    sim::AudioFilter* OpenFilter(const wchar_t* reference);
    NTSTATUS OpenPin(sim::AudioFilter* filter, ULONG pin, const WaveFormat& format,
                     sim::AudioPin** opened);

    bool m_realChild = true;
    FakeAudioBus m_bus; // the test double's, without m_realChild
    PDRIVER_OBJECT m_driver = nullptr;
    PDEVICE_OBJECT m_fdo = nullptr;

private:
    void StartUsbSide();
    void StopUsbSide();
    void PlugInRealDevice();

    PDRIVER_OBJECT m_usbDriver = nullptr;
    PDEVICE_OBJECT m_usbFdo = nullptr;
    CDrvDevice* m_device = nullptr;
    std::vector<sim::AudioFilter*> m_filters;
    std::vector<sim::AudioPin*> m_pins;
};

} // namespace wdmtest
