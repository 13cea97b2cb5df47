#include "devaccess/tests/DriverSide.h"

#include "USBdrv/pnp/tests/DriverRig.h"

#include <sim/usb_device.h>

namespace hidapptest {

std::wstring PlugInWithDriver()
{
    drvtest::InstallDrivers(true);
    drvtest::PlugIn();
    return drvtest::ControlPath();
}

uint32_t DriverLatency()
{
    return drvtest::Engine()->m_latency;
}

std::vector<int32_t> RecordedOutput()
{
    return sim::RecordedUsbOutput();
}

void ClearRecordedOutput()
{
    sim::ClearRecordedUsbOutput();
}

} // namespace hidapptest
