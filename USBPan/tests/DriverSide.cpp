#include "USBPan/tests/DriverSide.h"

#include "USBdrv/device/StatusStore.h"
#include "USBdrv/pnp/tests/DriverRig.h"

#include "shared/DrvCommand.h"

#include <sim/hid_device.h>
#include <sim/mdl.h>
#include <sim/pnp.h>

namespace paneltest {

void InstallDriver()
{
    drvtest::InstallDrivers(false);
}

void PlugInDevice()
{
    drvtest::PlugIn();
}

void UnplugDevice()
{
    drvtest::Unplug();
}

bool DevicePlugged()
{
    return drvtest::Plugged();
}

void StopAndStartDevice()
{
    sim::StopDevice(drvtest::UsbPdo());
    sim::StartDevice(drvtest::UsbPdo());
}

void SignalPanelUnmapEvent()
{
    CDrvDevice* device = drvtest::Device();
    PKEVENT unmap = device ? device->m_events[static_cast<uint32_t>(DrvEventSlot::Unmap)] : nullptr;
    if (unmap) {
        KeSetEvent(unmap, IO_NO_INCREMENT, FALSE);
    }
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

bool PanelEventRegistered(uint32_t command)
{
    const DrvEventSlot slot =
        command == DRVCMD_PANEL_SET_UNMAP_EVENT ? DrvEventSlot::Unmap : DrvEventSlot::InputLost;
    CDrvDevice* device = drvtest::Device();
    return device && device->m_events[static_cast<uint32_t>(slot)] != nullptr;
}

bool PanelStatusMapped()
{
    CDrvDevice* device = drvtest::Device();
    return device &&
           device->m_statusStore->slots[static_cast<uint32_t>(DrvStatusSlot::Panel)].mdl != nullptr;
}

size_t UserViews()
{
    return sim::UserViews().size();
}

std::vector<RegisterWrite> FirmwareWrites()
{
    std::vector<RegisterWrite> writes;
    for (const sim::HidRegisterWrite& write : sim::HidRegisterWrites()) {
        writes.push_back({write.registerNumber, write.data.empty() ? uint8_t{0} : write.data[0]});
    }
    return writes;
}

uint8_t FirmwareRegister(uint8_t number)
{
    return sim::HidRegister(number);
}

} // namespace paneltest
