// The USB layer's part of the machine: the bus with its device. Reset stops
// the frame clock first, so that no frame runs while the state goes.
#include "frame_clock.h"
#include "host_controller.h"
#include "usb_pdo.h"

#include <sim/machine.h>

namespace {

void ResetBus()
{
    usb::ResetFrameClock();
    {
        std::lock_guard<std::mutex> lock(usb::BusLock());
        usb::Bus().Reset();
    }
    usb::DeletePdo();
}

void CollectBusProblems(std::vector<std::string>& problems)
{
    std::lock_guard<std::mutex> lock(usb::BusLock());
    usb::Bus().CollectProblems(problems);
    if (usb::Bus().Present()) {
        problems.push_back("usb: the simulated device is still plugged in");
    }
}

bool AddUsbParts()
{
    sim::AddMachinePart({"usb bus", sim::MachineLayer::Usb, &ResetBus, &CollectBusProblems});
    return true;
}

const bool g_usbPartsAdded = AddUsbParts();

} // namespace
