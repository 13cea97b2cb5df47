// The stand-in's loader: makes a driver object as Windows does before
// DriverEntry, calls DriverEntry, and unloads the driver again.
#include "io_state.h"

#include <sim/io.h>
#include <sim/verifier.h>

#include <cstdio>
#include <cwchar>
#include <list>
#include <mutex>
#include <string>

namespace {

constexpr wchar_t kDriverPrefix[] = L"\\Driver\\";
constexpr wchar_t kServicesKey[] = L"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\";
constexpr wchar_t kHardwareDatabase[] = L"\\REGISTRY\\MACHINE\\HARDWARE\\DESCRIPTION\\SYSTEM";

struct LoadedDriver
{
    DRIVER_OBJECT object{};
    DRIVER_EXTENSION extension{};
    std::wstring name;
    std::wstring serviceName;
    std::wstring hardwareDatabase = kHardwareDatabase;
    UNICODE_STRING hardwareDatabaseString{};
};

std::mutex g_driverLock;
std::list<LoadedDriver> g_drivers;

void SetString(UNICODE_STRING& target, std::wstring& text)
{
    target.Length = static_cast<USHORT>(text.size() * sizeof(WCHAR));
    target.MaximumLength = static_cast<USHORT>(target.Length + sizeof(WCHAR));
    target.Buffer = text.data();
}

LoadedDriver* FindLocked(PDRIVER_OBJECT driver)
{
    for (LoadedDriver& loaded : g_drivers) {
        if (&loaded.object == driver) {
            return &loaded;
        }
    }
    return nullptr;
}

// What the I/O manager puts in every MajorFunction slot a driver leaves.
NTSTATUS InvalidDeviceRequest(PDEVICE_OBJECT DeviceObject, PIRP Irp)
{
    UNREFERENCED_PARAMETER(DeviceObject);
    Irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
    Irp->IoStatus.Information = 0;
    IoCompleteRequest(Irp, IO_NO_INCREMENT);
    return STATUS_INVALID_DEVICE_REQUEST;
}

void Forget(PDRIVER_OBJECT driver)
{
    std::lock_guard<std::mutex> lock(g_driverLock);
    g_drivers.remove_if([driver](const LoadedDriver& loaded) { return &loaded.object == driver; });
}

} // namespace

namespace km {

void CheckDriverObject(const char* call, PDRIVER_OBJECT driver)
{
    std::lock_guard<std::mutex> lock(g_driverLock);
    if (driver == nullptr || FindLocked(driver) == nullptr) {
        sim::ReportViolation(sim::Rule::ObjectNotInitialized, call,
                             "%p is not the object of a loaded driver", static_cast<void*>(driver));
    }
}

std::string DriverNameOf(PDRIVER_OBJECT driver)
{
    std::lock_guard<std::mutex> lock(g_driverLock);
    LoadedDriver* loaded = FindLocked(driver);
    if (loaded == nullptr) {
        return "an unloaded driver";
    }
    return std::string(loaded->name.begin(), loaded->name.end());
}

void ResetDrivers()
{
    std::lock_guard<std::mutex> lock(g_driverLock);
    g_drivers.clear();
}

void CollectDriverProblems(std::vector<std::string>& problems)
{
    std::lock_guard<std::mutex> lock(g_driverLock);
    for (const LoadedDriver& loaded : g_drivers) {
        problems.push_back("driver " + std::string(loaded.name.begin(), loaded.name.end()) +
                           " is still loaded");
    }
}

} // namespace km

namespace sim {

NTSTATUS LoadDriver(PDRIVER_INITIALIZE driverEntry, const wchar_t* name, PDRIVER_OBJECT* driver)
{
    if (driver != nullptr) {
        *driver = nullptr;
    }
    km::CheckIrqlAtMost("sim::LoadDriver", PASSIVE_LEVEL);
    const size_t prefixLength = std::wcslen(kDriverPrefix);
    if (name == nullptr || std::wcsncmp(name, kDriverPrefix, prefixLength) != 0 ||
        name[prefixLength] == L'\0') {
        sim::ReportViolation(sim::Rule::SimulationMisuse, "sim::LoadDriver",
                             "a driver is named \\Driver\\<service>");
    }
    LoadedDriver* loaded;
    {
        std::lock_guard<std::mutex> lock(g_driverLock);
        loaded = &g_drivers.emplace_back();
    }
    loaded->name = name;
    loaded->serviceName = name + prefixLength;

    DRIVER_OBJECT& object = loaded->object;
    object.Type = IO_TYPE_DRIVER;
    object.Size = sizeof(DRIVER_OBJECT);
    object.DriverExtension = &loaded->extension;
    loaded->extension.DriverObject = &object;
    SetString(object.DriverName, loaded->name);
    SetString(loaded->extension.ServiceKeyName, loaded->serviceName);
    SetString(loaded->hardwareDatabaseString, loaded->hardwareDatabase);
    object.HardwareDatabase = &loaded->hardwareDatabaseString;
    object.DriverInit = driverEntry;
    for (PDRIVER_DISPATCH& dispatch : object.MajorFunction) {
        dispatch = &InvalidDeviceRequest;
    }

    // The registry path is the caller's only for the duration of DriverEntry.
    std::wstring registryPath = kServicesKey + loaded->serviceName;
    UNICODE_STRING registryPathString;
    SetString(registryPathString, registryPath);
    const NTSTATUS status = driverEntry(&object, &registryPathString);
    registryPath.assign(registryPath.size(), L'\xFFFF');

    if (!NT_SUCCESS(status)) {
        // Devices it left keep the object, and are reported at the end.
        if (object.DeviceObject == nullptr) {
            Forget(&object);
        }
        return status;
    }
    // Devices made in DriverEntry are ready once it returns.
    for (PDEVICE_OBJECT device = object.DeviceObject; device != nullptr;
         device = device->NextDevice) {
        device->Flags &= ~DO_DEVICE_INITIALIZING;
    }
    if (driver != nullptr) {
        *driver = &object;
    }
    return status;
}

void UnloadDriver(PDRIVER_OBJECT driver)
{
    km::CheckIrqlAtMost("sim::UnloadDriver", PASSIVE_LEVEL);
    km::CheckDriverObject("sim::UnloadDriver", driver);
    if (driver->DriverUnload != nullptr) {
        driver->DriverUnload(driver);
    }
    if (driver->DeviceObject != nullptr) {
        sim::ReportViolation(sim::Rule::DriverUnloadedWithDevices, "sim::UnloadDriver",
                             "%s still has device object %p after DriverUnload",
                             km::DriverNameOf(driver).c_str(),
                             static_cast<void*>(driver->DeviceObject));
    }
    Forget(driver);
}

} // namespace sim
