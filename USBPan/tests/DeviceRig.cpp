#include "USBPan/tests/DeviceRig.h"

#include "USBdrv/pnp/tests/DriverRig.h"

#include <sim/hid_device.h>
#include <sim/usb_device.h>

namespace paneltest {

void InstallAndPlugIn()
{
    drvtest::InstallDrivers(false);
    drvtest::PlugIn();
}

void Unplug()
{
    drvtest::Unplug();
}

bool Plugged()
{
    return drvtest::Plugged();
}

std::wstring ControlPath()
{
    return drvtest::ControlPath();
}

DrvSetBlock EngineSettings()
{
    return drvtest::Engine()->m_settings;
}

uint32_t EngineLatency()
{
    return drvtest::Engine()->m_latency;
}

std::vector<FirmwareWrite> FirmwareWrites()
{
    std::vector<FirmwareWrite> writes;
    for (const sim::HidRegisterWrite& write : sim::HidRegisterWrites()) {
        writes.push_back({write.registerNumber, write.data.empty() ? uint8_t{0} : write.data[0]});
    }
    return writes;
}

FirmwareLevels FirmwareApplied()
{
    const sim::HidAppliedLevels applied = sim::HidApplied();
    return {applied.outputLeft, applied.outputRight, applied.inputLeft,
            applied.inputRight, applied.inputMuted,  applied.applies};
}

void FailFirmwareWrites(uint32_t count)
{
    sim::FailHidWrites(count);
}

void FailHidOpensForWriting(bool fail)
{
    sim::FailHidOpens(fail ? FILE_WRITE_DATA : 0);
}

void FeedInputTone(double amplitude)
{
    if (amplitude == 0.0) {
        sim::FeedUsbInputSilence();
        return;
    }
    sim::FeedUsbInputTone(1000.0, amplitude);
}

} // namespace paneltest
