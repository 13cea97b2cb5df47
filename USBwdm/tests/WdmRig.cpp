#include "WdmRig.h"

#include "USBdrv/device/DrvDevice.h"
#include "USBdrv/device/DrvFdoExtension.h"
#include "USBdrv/device/SharedUserBuffers.h"
#include "USBdrv/pnp/tests/DriverRig.h"

#include <sim/clock.h>
#include <sim/io.h>
#include <sim/pnp.h>
#include <sim/registry.h>
#include <sim/stack_requests.h>
#include <sim/usb_device.h>

#include <chrono>

namespace wdmtest {
namespace {

NTSTATUS UsbDriverEntry(PDRIVER_OBJECT, PUNICODE_STRING)
{
    InitSharedUserBuffers();
    return STATUS_SUCCESS;
}

DrvFdoExtension* ExtensionOf(PDEVICE_OBJECT fdo)
{
    return static_cast<DrvFdoExtension*>(fdo->DeviceExtension);
}

} // namespace

KSDATARANGE_AUDIO ClientRange(ULONG minBits, ULONG maxBits, ULONG minRate, ULONG maxRate,
                              ULONG channels)
{
    KSDATARANGE_AUDIO range{};
    range.DataRange.FormatSize = sizeof range;
    range.DataRange.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
    range.DataRange.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    range.DataRange.Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
    range.MaximumChannels = channels;
    range.MinimumBitsPerSample = minBits;
    range.MaximumBitsPerSample = maxBits;
    range.MinimumSampleFrequency = minRate;
    range.MaximumSampleFrequency = maxRate;
    return range;
}

WaveFormat PcmFormat(WORD channels, WORD bits, DWORD rate)
{
    WaveFormat format{};
    format.header.FormatSize = sizeof(KSDATAFORMAT) + sizeof(WAVEFORMATEX);
    format.header.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
    format.header.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    format.header.Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
    WAVEFORMATEX& wave = format.wave.Format;
    wave.wFormatTag = WAVE_FORMAT_PCM;
    wave.nChannels = channels;
    wave.nSamplesPerSec = rate;
    wave.wBitsPerSample = bits;
    wave.nBlockAlign = WORD(channels * bits / 8);
    wave.nAvgBytesPerSec = wave.nBlockAlign * rate;
    format.header.SampleSize = wave.nBlockAlign;
    return format;
}

WaveFormat ExtensibleFormat(WORD channels, WORD containerBits, WORD validBits, DWORD rate)
{
    WaveFormat format = PcmFormat(channels, containerBits, rate);
    format.header.FormatSize = sizeof(WaveFormat);
    format.wave.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    format.wave.Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
    format.wave.Samples.wValidBitsPerSample = validBits;
    format.wave.dwChannelMask = KSAUDIO_SPEAKER_STEREO;
    format.wave.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    return format;
}

constexpr wchar_t kAudioService[] = L"q57mzusbwdm";

void WdmAudioTest::SetUp()
{
    if (m_realChild) {
        PlugInRealDevice();
        return;
    }
    StartUsbSide();
    ASSERT_NE(m_device, nullptr);
    m_bus.Create(m_device);
}

void WdmAudioTest::PlugInRealDevice()
{
    drvtest::InstallDrivers(false);
    sim::RegisterDriver({kAudioService, &WdmDriverEntry, {L"BRISOVA\\q57mz_01"}});
    drvtest::PlugIn();
    ASSERT_NE(drvtest::Child(), nullptr);
    m_fdo = drvtest::Child()->AttachedDevice;
    ASSERT_NE(m_fdo, nullptr);
    m_driver = sim::LoadedDriver(kAudioService);
}

void WdmAudioTest::TearDown()
{
    CloseAll();
    if (m_realChild) {
        if (drvtest::Plugged()) {
            drvtest::Unplug();
        }
        return;
    }
    if (m_fdo != nullptr) {
        RemoveAdapter();
    }
    if (m_driver != nullptr) {
        sim::UnloadDriver(m_driver);
    }
    // The engine calls the bus's walks until its streams stop.
    StopUsbSide();
    m_bus.Destroy();
}

void WdmAudioTest::StartUsbSide()
{
    PDEVICE_OBJECT pdo = sim::PlugInUsbAudioDevice();
    sim::SetDeviceRegistryPath(pdo, L"USB\\VID_5157&PID_0005\\0001");
    ASSERT_EQ(sim::LoadDriver(&UsbDriverEntry, L"\\Driver\\q57mzusbdrv", &m_usbDriver),
              STATUS_SUCCESS);
    ASSERT_EQ(IoCreateDevice(m_usbDriver, sizeof(DrvFdoExtension), nullptr, FILE_DEVICE_UNKNOWN,
                             FILE_DEVICE_SECURE_OPEN, FALSE, &m_usbFdo),
              STATUS_SUCCESS);
    DrvFdoExtension* extension = ExtensionOf(m_usbFdo);
    RtlZeroMemory(extension, sizeof(*extension));
    extension->deviceObject = m_usbFdo;
    extension->physicalDevice = pdo;
    extension->driverObject = m_usbDriver;
    RemoveLockInitialize(&extension->removeLock);
    extension->lowerDevice = IoAttachDeviceToDeviceStack(m_usbFdo, pdo);
    extension->statusStore = CreateDrvStatusStore();
    m_usbFdo->Flags &= ~DO_DEVICE_INITIALIZING;
    m_device = CreateDrvDevice(m_usbFdo, extension->lowerDevice);
    extension->drvDevice = m_device;
}

void WdmAudioTest::StopUsbSide()
{
    if (m_usbFdo == nullptr) {
        return;
    }
    DrvFdoExtension* extension = ExtensionOf(m_usbFdo);
    if (m_device != nullptr) {
        StopDrvDevice(m_device);
        DeleteDrvDevice(m_device);
        m_device = nullptr;
    }
    RemoveLockReleaseAndWait(&extension->removeLock);
    DeleteDrvStatusStore(extension->statusStore);
    IoDetachDevice(extension->lowerDevice);
    IoDeleteDevice(m_usbFdo);
    m_usbFdo = nullptr;
    sim::UnloadDriver(m_usbDriver);
    m_usbDriver = nullptr;
    if (sim::UsbAudioDevicePresent()) {
        sim::UnplugUsbAudioDevice();
    }
}

NTSTATUS WdmAudioTest::StartAdapter()
{
    if (m_realChild) {
        return m_fdo != nullptr ? STATUS_SUCCESS : STATUS_NO_SUCH_DEVICE;
    }
    NTSTATUS status = sim::LoadDriver(&WdmDriverEntry, L"\\Driver\\q57MZUSBWDM", &m_driver);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    status = m_driver->DriverExtension->AddDevice(m_driver, m_bus.Pdo());
    if (!NT_SUCCESS(status)) {
        return status;
    }
    m_fdo = m_bus.Pdo()->AttachedDevice;
    return SendPnp(IRP_MN_START_DEVICE);
}

NTSTATUS WdmAudioTest::SendPnp(UCHAR minor)
{
    return sim::SendPnpRequest(m_fdo, minor);
}

NTSTATUS WdmAudioTest::SendDevicePower(DEVICE_POWER_STATE state)
{
    return sim::SendDevicePowerRequest(m_fdo, state);
}

void WdmAudioTest::CloseAll()
{
    for (sim::AudioPin* pin : m_pins) {
        pin->Close();
    }
    m_pins.clear();
    for (sim::AudioFilter* filter : m_filters) {
        filter->Close();
    }
    m_filters.clear();
}

void WdmAudioTest::RemoveAdapter()
{
    CloseAll();
    EXPECT_EQ(SendPnp(IRP_MN_REMOVE_DEVICE), STATUS_SUCCESS);
    m_fdo = nullptr;
}

CDrvDevice* WdmAudioTest::Device() const
{
    return m_realChild ? drvtest::Device() : m_device;
}

CUsbCommon* WdmAudioTest::Engine() const
{
    return Device()->m_pUsbCommon;
}

void WdmAudioTest::SetDeviceRate(uint32_t rate)
{
    ASSERT_EQ(Engine()->ChangeRate(rate, 0), STATUS_SUCCESS);
}

bool WdmAudioTest::ChannelEnabled(DrvClientKind kind, uint32_t direction, uint32_t channel) const
{
    return Engine()->IsChannelEnabled(kind, direction, channel) != 0;
}

void WdmAudioTest::AdvanceMs(int64_t ms)
{
    sim::Advance(std::chrono::milliseconds(ms));
}

sim::AudioFilter* WdmAudioTest::OpenFilter(const wchar_t* reference)
{
    sim::AudioFilter* filter = sim::AudioFilter::Open(reference);
    if (filter != nullptr) {
        m_filters.push_back(filter);
    }
    return filter;
}

NTSTATUS WdmAudioTest::OpenPin(sim::AudioFilter* filter, ULONG pin, const WaveFormat& format,
                               sim::AudioPin** opened)
{
    *opened = nullptr;
    NTSTATUS status = filter->OpenPin(pin, &format.header, opened);
    if (*opened != nullptr) {
        m_pins.push_back(*opened);
    }
    return status;
}

} // namespace wdmtest
