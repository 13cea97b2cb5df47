// What the PnP manager offers the layers above: a simulated bus reports the
// devices it finds and answers the PnP and power IRPs of their physical
// device objects with the standard bus behaviour; user mode counts the
// handles it opens on a device and reads device-interface notifications.
#pragma once

#include <wdm.h>

#include <cstdint>
#include <string>
#include <vector>

namespace km {

// Who a bus device is: its answers to IRP_MN_QUERY_ID, _QUERY_DEVICE_TEXT
// and _QUERY_CAPABILITIES.
struct BusDeviceIdentity
{
    std::wstring deviceId;   // "USB\\VID_5157&PID_0005"
    std::wstring instanceId; // unique among the bus's devices
    std::vector<std::wstring> hardwareIds;
    std::vector<std::wstring> compatibleIds;
    std::wstring description; // empty: IRP_MN_QUERY_DEVICE_TEXT not answered
    bool removable = true;
    bool surpriseRemovalOk = false;
    ULONG address = 0;
    GUID setupClass = {}; // the class its installation gives it
    // The hub's name for the device's port, the "PortName" of its hardware
    // key; empty for a bus without ports.
    std::wstring portName = {};
    // Called from IRP_MN_REMOVE_DEVICE once the device is gone from the bus:
    // the bus driver deletes its physical device object there.
    void (*deletePdo)(PDEVICE_OBJECT pdo) = nullptr;
};

// The standard answers of a bus driver for its physical device object:
// success for the state-changing IRPs, the identity's IDs, text and
// capabilities, the device itself as the target relation, every other IRP
// completed with the status it came with. Power: SET_POWER records a device
// state with PoSetPowerState; QUERY_POWER succeeds.
NTSTATUS DispatchBusPdoPnp(PDEVICE_OBJECT pdo, PIRP irp);
NTSTATUS DispatchBusPdoPower(PDEVICE_OBJECT pdo, PIRP irp);

// A device found on a bus below the root: the PnP manager queries it,
// installs a matching driver and starts it, at once on the calling thread
// (PASSIVE_LEVEL). The object must dispatch IRP_MJ_PNP and IRP_MJ_POWER with
// the two routines above, or its own.
void ReportBusDevice(PDEVICE_OBJECT pdo, const BusDeviceIdentity& identity);
// The device left the bus. False when the PnP manager never built a stack
// on it: the bus then deletes the object itself. True: surprise removal
// runs now and IRP_MN_REMOVE_DEVICE follows once no handle is open; the
// identity's deletePdo is called from it.
bool ReportBusDeviceGone(PDEVICE_OBJECT pdo);

// Handles opened on a device (any object of its stack): removal after a
// surprise removal waits until the last is closed. Opening answers false,
// and counts nothing, for a device outside the PnP manager's tree.
bool NoteDeviceHandleOpened(PDEVICE_OBJECT device);
void NoteDeviceHandleClosed(PDEVICE_OBJECT device);

// Device-interface arrivals and removals in the order they happened.
struct InterfaceEvent
{
    uint64_t sequence; // from 1, never reused within a machine run
    GUID interfaceClass;
    std::wstring symbolicLink;
    bool arrival;
};
std::vector<InterfaceEvent> InterfaceEventsAfter(uint64_t sequence);

} // namespace km
