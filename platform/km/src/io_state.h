// Internal interface between the I/O manager's parts: the object table,
// the device and driver registries, IRP bookkeeping, IRQL checks.
#pragma once

#include "object_table.h"

#include <wdm.h>

#include <cstdint>
#include <string>
#include <vector>

namespace km {

// Stops the machine when the caller runs above `highest`.
void CheckIrqlAtMost(const char* call, KIRQL highest);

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

// ---- the cancel spin lock (irp_cancel.cpp)

void ResetCancelSpinLock();

} // namespace km
