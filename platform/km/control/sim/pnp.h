// Test view of the PnP manager: the drivers the machine knows, devices on
// the root bus, orderly stop and removal, handles, the device tree and the
// device interfaces.
#pragma once

#include <wdm.h>

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

// A driver the machine has installed: DriverEntry runs once, when the first
// device whose hardware or compatible ID is in `hardwareIds` appears (or at
// registration, for devices already waiting for a driver); AddDevice runs
// for every such device. The driver is unloaded after its last device is
// gone. Names read like services: L"q57mzusbdrv".
struct DriverRegistration
{
    std::wstring service;
    PDRIVER_INITIALIZE driverEntry = nullptr;
    std::vector<std::wstring> hardwareIds;
    // What its installation says of it, as SetupAPI's driver lists show it.
    std::wstring manufacturer = {};
    std::wstring provider = {};
    std::wstring description = {};
    uint64_t driverVersion = 0; // major << 48 | minor << 32 | build << 16 | revision
};
void RegisterDriver(const DriverRegistration& driver);
// The driver object of a loaded service, or NULL.
PDRIVER_OBJECT LoadedDriver(const wchar_t* service);

// A device on the root bus, whose physical device object the PnP manager's
// own bus driver answers for. Returns that object after its stack is built.
struct RootDeviceSpec
{
    std::wstring deviceId; // "ROOT\\Q57TEST"
    std::wstring instanceId = L"0000";
    std::vector<std::wstring> hardwareIds;
    std::vector<std::wstring> compatibleIds;
    bool surpriseRemovalOk = false;
    GUID setupClass = {}; // the setup class SetupAPI lists it under
};
PDEVICE_OBJECT PlugInRootDevice(const RootDeviceSpec& spec);
// Pulls a root device out: surprise removal, removal after the last handle.
void UnplugRootDevice(PDEVICE_OBJECT pdo);

// Orderly requests on the device whose physical device object is `pdo`,
// answered as the PnP manager does: query first (descendants before their
// parent for removal), cancel when a driver vetoes, which returns its
// status. Removing a root device takes it off the root bus.
NTSTATUS RemoveDevice(PDEVICE_OBJECT pdo);
NTSTATUS StopDevice(PDEVICE_OBJECT pdo);
NTSTATUS StartDevice(PDEVICE_OBJECT pdo); // after StopDevice

// Waits until relations invalidated from other threads are handled.
void WaitForPnpIdle();

// Handles on a device (user mode opens them through its path).
void OpenDeviceHandle(PDEVICE_OBJECT device);
void CloseDeviceHandle(PDEVICE_OBJECT device);

enum class DeviceNodeState
{
    Initialized,  // enumerated, no driver installed
    DriversAdded, // AddDevice done, not started
    Started,
    StopPending, // query-stop succeeded
    Stopped,
    RemovePending,   // query-remove succeeded
    SurpriseRemoved, // waiting for its handles to close
    Removed,         // removed, still reported by its bus
};

struct DeviceNodeInfo
{
    PDEVICE_OBJECT pdo;
    PDEVICE_OBJECT parentPdo;  // NULL below the root
    std::wstring instancePath; // device ID \ instance ID
    std::vector<std::wstring> hardwareIds;
    std::wstring service; // the function driver, empty without one
    DeviceNodeState state;
    int openHandles;
    DEVICE_CAPABILITIES capabilities;
};
// Parents before their children, siblings in the order they were found.
std::vector<DeviceNodeInfo> DeviceTree();
bool DeviceNodeOf(PDEVICE_OBJECT pdo, DeviceNodeInfo* info);

struct DeviceInterfaceInfo
{
    std::wstring symbolicLink; // \??\...#{class}
    PDEVICE_OBJECT pdo;
    bool enabled;
};
std::vector<DeviceInterfaceInfo> DeviceInterfaces(const GUID& interfaceClass);

struct InterfaceNotification
{
    GUID interfaceClass;
    std::wstring symbolicLink;
    bool arrival;
};
// Every arrival and removal since the machine reset, in order.
std::vector<InterfaceNotification> InterfaceNotifications();

} // namespace sim
