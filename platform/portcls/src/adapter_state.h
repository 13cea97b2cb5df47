// The adapter devices PcAddAdapterDevice made: their subdevices by
// reference string, the physical connections between them and the
// adapter's power management, for the Pc* calls and the simulated client.
#pragma once

#include "port_base.h"

#include <string>
#include <vector>

namespace pc {

struct Subdevice
{
    std::wstring name;
    CPortBase* port; // referenced while registered
};

struct PhysicalConnection
{
    CPortBase* from;
    ULONG fromPin;
    CPortBase* to;
    ULONG toPin;
};

struct AdapterDevice
{
    PDEVICE_OBJECT fdo = nullptr;
    PDEVICE_OBJECT pdo = nullptr;
    PDEVICE_OBJECT lower = nullptr;
    PCPFNSTARTDEVICE startDevice = nullptr;
    ULONG maxObjects = 0;
    std::vector<Subdevice> subdevices;
    std::vector<PhysicalConnection> connections;
    PADAPTERPOWERMANAGEMENT power = nullptr;
    DEVICE_POWER_STATE devicePower = PowerDeviceD0;
};

// Every adapter device alive, oldest first. Only the test thread and the
// adapter's PnP calls touch the list, one at a time.
std::vector<AdapterDevice*>& AdapterDevices();
AdapterDevice* AdapterOf(PDEVICE_OBJECT fdo);

// Unregisters everything of the device (ports torn down) and frees it.
void DropAdapter(AdapterDevice* adapter);

} // namespace pc
