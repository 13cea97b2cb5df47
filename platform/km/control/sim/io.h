// Test view of the I/O manager: loading and unloading drivers, the device
// objects that exist, and the IRPs that are allocated and where they are.
#pragma once

#include <wdm.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace sim {

// Makes the driver object as Windows makes it before DriverEntry (name,
// extension, service key, every MajorFunction failing the request) and calls
// `driverEntry` with the registry path of the service. `name` reads
// "\\Driver\\<service>". On success devices made in DriverEntry lose
// DO_DEVICE_INITIALIZING and `*driver` (optional) receives the object.
NTSTATUS LoadDriver(PDRIVER_INITIALIZE driverEntry, const wchar_t* name,
                    PDRIVER_OBJECT* driver = nullptr);

// Calls DriverUnload (if set) and removes the driver object. The driver must
// have deleted its devices by then.
void UnloadDriver(PDRIVER_OBJECT driver);

// Device objects not yet deleted, and the device below one in its stack.
std::vector<const DEVICE_OBJECT*> DeviceObjects();
PDEVICE_OBJECT LowerDeviceOf(PDEVICE_OBJECT device);

enum class IrpState
{
    NotSent,    // allocated or reused, not passed to a driver
    InDriver,   // passed down and not completed back
    Completing, // completion routines running
    Reclaimed,  // a completion routine returned STATUS_MORE_PROCESSING_REQUIRED:
                // back with that routine's driver, to complete again or free
    Completed,  // completion reached the top; back with its owner
};

struct IrpInfo
{
    const IRP* irp;
    UCHAR majorFunction; // of the current stack location
    IrpState state;
    bool builtByIoManager; // freed by the I/O manager at completion
};

// IRPs allocated (IoAllocateIrp, IoBuild...) and not yet freed, oldest first.
std::vector<IrpInfo> OutstandingIrps();
std::optional<IrpState> StateOfIrp(const IRP* irp);

// Since the machine reset.
uint64_t IrpsAllocated();
uint64_t IrpCompletions(); // IofCompleteRequest calls that reached the top

} // namespace sim
