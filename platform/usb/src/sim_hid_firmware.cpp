// The test view of the device's firmware, under the bus lock.
#include "host_controller.h"

#include <sim/hid_device.h>

namespace sim {
namespace {

template <typename Read> auto FromFirmware(Read read)
{
    std::lock_guard<std::mutex> lock(usb::BusLock());
    return read(usb::Bus().Device().Firmware());
}

} // namespace

bool operator==(const HidRegisterWrite& a, const HidRegisterWrite& b)
{
    return a.registerNumber == b.registerNumber && a.data == b.data;
}

std::vector<std::vector<UCHAR>> HidOutputReports()
{
    return FromFirmware([](const usb::CHidFirmware& firmware) { return firmware.Reports(); });
}

std::vector<HidRegisterWrite> HidRegisterWrites()
{
    return FromFirmware([](const usb::CHidFirmware& firmware) { return firmware.Writes(); });
}

UCHAR HidRegister(UCHAR number)
{
    return FromFirmware(
        [=](const usb::CHidFirmware& firmware) { return firmware.Register(number); });
}

HidAppliedLevels HidApplied()
{
    return FromFirmware([](const usb::CHidFirmware& firmware) { return firmware.Applied(); });
}

} // namespace sim
