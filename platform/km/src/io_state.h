// Internal interface between the I/O manager's parts: the object table,
// the device and driver registries, IRP bookkeeping, IRQL checks.
#pragma once

#include <wdm.h>

#include <cstdint>
#include <string>
#include <vector>

namespace km {

// Stops the machine when the caller runs above `highest`.
void CheckIrqlAtMost(const char* call, KIRQL highest);

// ---- referenced objects and kernel handles (object_manager.cpp)

enum class ObjectKind
{
    Device,
    Thread,
};

// `destroy` runs when the last reference goes.
void InsertObject(void* object, ObjectKind kind, void (*destroy)(void* object));
bool IsObjectOfKind(const void* object, ObjectKind kind);
LONG_PTR ObjectReferences(const void* object);
HANDLE CreateHandle(void* object, const char* openedBy); // takes a reference for the handle
void ResetObjects();
void CollectObjectProblems(std::vector<std::string>& problems);

// ---- drivers and devices (driver_loader.cpp, device_object.cpp)

void CheckDriverObject(const char* call, PDRIVER_OBJECT driver);
void CheckDeviceObject(const char* call, PDEVICE_OBJECT device);
std::string DriverNameOf(PDRIVER_OBJECT driver);
void ResetDrivers();
void CollectDriverProblems(std::vector<std::string>& problems);
void ResetDevices();
void CollectDeviceProblems(std::vector<std::string>& problems);

// ---- IRPs (irp.cpp)

void ResetIrps();
void CollectIrpProblems(std::vector<std::string>& problems);

// ---- PnP and power IRPs (pnp_irps.cpp)

// Called by IofCallDriver before the dispatch routine runs; `firstSend`
// when no driver had the IRP yet.
void CheckPnpPowerIrpSent(PDEVICE_OBJECT device, PIRP irp, bool firstSend);

// ---- the cancel spin lock (irp_cancel.cpp)

void ResetCancelSpinLock();

} // namespace km
