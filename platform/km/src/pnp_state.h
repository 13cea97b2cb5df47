// The PnP manager's device tree and the calls its parts make on each other.
// Every operation on the tree runs under the PnP lock at PASSIVE_LEVEL on
// one thread at a time, as on the PnP manager's own thread on Windows.
#pragma once

#include "io_state.h"

#include <km/pnp_bus.h>
#include <sim/dpc.h>
#include <sim/io.h>
#include <sim/pnp.h>

#include <list>
#include <memory>
#include <mutex>

namespace km {

struct DevNode
{
    PDEVICE_OBJECT pdo = nullptr; // referenced while the node exists
    DevNode* parent = nullptr;
    std::vector<DevNode*> children;
    std::wstring deviceId;
    std::wstring instanceId;
    std::vector<std::wstring> hardwareIds;
    std::vector<std::wstring> compatibleIds;
    std::wstring description;
    GUID setupClass{};
    DEVICE_CAPABILITIES capabilities{};
    std::wstring service;            // the function driver's
    PDRIVER_OBJECT driver = nullptr; // its object, while loaded
    sim::DeviceNodeState state = sim::DeviceNodeState::Initialized;
    sim::DeviceNodeState stateBeforeQuery = sim::DeviceNodeState::Initialized;
    bool present = true;     // still reported by its bus
    bool stackBuilt = false; // AddDevice ran: IRPs go to the top of the stack
    bool starting = false;
    int openHandles = 0;
    DEVICE_POWER_STATE reportedPower = PowerDeviceD0;

    std::wstring InstancePath() const { return deviceId + L"\\" + instanceId; }
};

// Guards the tree; held across every IRP the PnP manager sends.
std::mutex& PnpLock();

// One operation of the PnP manager on the calling thread (PASSIVE_LEVEL,
// not from inside another): holds the lock; relations invalidated meanwhile
// are enumerated before it ends.
class PnpOperation
{
public:
    explicit PnpOperation(const char* call);
    ~PnpOperation();
    PnpOperation(const PnpOperation&) = delete;
    PnpOperation& operator=(const PnpOperation&) = delete;

private:
    std::unique_lock<std::mutex> m_lock;
};

// Read access to the tree from a driver's call: inside an operation of this
// thread the lock is held already, otherwise it is taken.
class TreeAccess
{
public:
    TreeAccess();

private:
    std::unique_lock<std::mutex> m_lock;
};
DevNode& RootNode();
DevNode* FindNodeLocked(PDEVICE_OBJECT pdo);
// The node of the stack `device` belongs to (any of its objects).
DevNode* FindNodeOfStackLocked(PDEVICE_OBJECT device);

// ---- IRPs (pnp_irps.cpp)

// Sends a PnP IRP to the node's stack and waits for it, with the initial
// status STATUS_NOT_SUPPORTED; checks what Driver Verifier checks of the
// answer. `information` receives IoStatus.Information.
NTSTATUS SendPnpIrp(DevNode& node, UCHAR minor, const IO_STACK_LOCATION& parameters,
                    ULONG_PTR* information = nullptr);
NTSTATUS SendPnpIrp(DevNode& node, UCHAR minor, ULONG_PTR* information = nullptr);
PDEVICE_OBJECT StackTopOf(DevNode& node); // referenced
void ResetPnpIrps();

// ---- the tree (pnp_manager.cpp, pnp_removal.cpp)

DevNode* AddChildLocked(DevNode& parent, PDEVICE_OBJECT pdo);
void BuildNodeLocked(DevNode& node);
void StartNodeLocked(DevNode& node);
void EnumerateLocked(DevNode& node);
void DrainInvalidationsLocked();
// Surprise removal of the subtree of a node its bus no longer reports;
// removal follows once no handle is open.
void SurpriseRemoveLocked(DevNode& node);
void CompletePendingRemovalsLocked();
NTSTATUS RemoveSubtreeLocked(DevNode& node);
void ForgetNodeLocked(DevNode& node);
void EraseNodeLocked(DevNode& node); // frees the record alone
std::vector<DevNode*> PostOrderLocked(DevNode& node);
// The installed drivers that serve one of the IDs, the IDs in rank order
// (pnp_drivers.cpp); each with the ID it matched.
std::vector<std::pair<sim::DriverRegistration, std::wstring>>
DriversServingLocked(const std::vector<std::wstring>& ids);
void ResetTree();
void CollectTreeProblems(std::vector<std::string>& problems);

// ---- drivers (pnp_drivers.cpp)

// Loads the driver that serves the node's IDs and calls its AddDevice;
// false when no registered driver matches.
bool InstallDriverLocked(DevNode& node);
void UnloadUnusedDriversLocked();
void ResetPnpDrivers();

// ---- device interfaces (pnp_interfaces.cpp)

void FlushPendingArrivalsLocked(PDEVICE_OBJECT pdo);
void DropInterfacesOfLocked(PDEVICE_OBJECT pdo); // disables, with removal notifications
// Tells user mode that a device was added to the tree or left it.
void AnnounceTreeChange();
void ForgetInterfacesOf(PDEVICE_OBJECT pdo);
// The physical device object of an enabled interface by its kernel name
// (\??\...), or null: what its symbolic link names.
PDEVICE_OBJECT EnabledInterfaceDevice(const std::wstring& symbolicLink);
void ResetInterfaces();

// ---- identities of bus devices (pnp_bus_pdo.cpp)

void SetBusIdentity(PDEVICE_OBJECT pdo, const BusDeviceIdentity& identity);
void MarkBusDeviceGone(PDEVICE_OBJECT pdo);
void ForgetBusIdentity(PDEVICE_OBJECT pdo);
void ResetBusIdentities();
void ResetRootBus();

// ---- remove locks and power (remove_lock.cpp, power_manager.cpp)

void ResetRemoveLocks();
void CollectRemoveLockProblems(std::vector<std::string>& problems);
void ResetPower();

} // namespace km
