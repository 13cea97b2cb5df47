// Device objects: creation with the extension behind the object, deletion,
// and the device stacks that attaching builds.
#include "io_state.h"

#include <sim/io.h>
#include <sim/pool.h>
#include <sim/verifier.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>
#include <unordered_map>

namespace {

constexpr ULONG kDeviceTag = sim::PoolTag("Devi");

struct DeviceRecord
{
    std::wstring name;
    PDEVICE_OBJECT attachedTo = nullptr; // the device below in its stack
    bool deleted = false;
};

// Guards the records and every device's AttachedDevice link.
std::mutex g_deviceLock;
std::unordered_map<const DEVICE_OBJECT*, DeviceRecord> g_devices;

DeviceRecord& FindLocked(const char* call, PDEVICE_OBJECT device)
{
    auto found = g_devices.find(device);
    if (device == nullptr || found == g_devices.end() || found->second.deleted) {
        sim::ReportViolation(sim::Rule::ObjectNotInitialized, call,
                             "%p is not a device object (or was deleted)",
                             static_cast<void*>(device));
    }
    return found->second;
}

PDEVICE_OBJECT TopOfStackLocked(PDEVICE_OBJECT device)
{
    while (device->AttachedDevice != nullptr) {
        device = device->AttachedDevice;
    }
    return device;
}

void DestroyDevice(void* object)
{
    {
        std::lock_guard<std::mutex> lock(g_deviceLock);
        g_devices.erase(static_cast<PDEVICE_OBJECT>(object));
    }
    ExFreePoolWithTag(object, kDeviceTag);
}

bool NameTakenLocked(const std::wstring& name)
{
    return std::any_of(g_devices.begin(), g_devices.end(), [&name](const auto& entry) {
        return !entry.second.deleted && entry.second.name == name;
    });
}

} // namespace

namespace km {

void CheckDeviceObject(const char* call, PDEVICE_OBJECT device)
{
    std::lock_guard<std::mutex> lock(g_deviceLock);
    FindLocked(call, device);
}

void ResetDevices()
{
    std::lock_guard<std::mutex> lock(g_deviceLock);
    g_devices.clear();
}

void CollectDeviceProblems(std::vector<std::string>& problems)
{
    std::lock_guard<std::mutex> lock(g_deviceLock);
    char line[200];
    for (const auto& [device, record] : g_devices) {
        std::snprintf(line, sizeof line, "device object %p of %s is %s (%ld reference(s))",
                      static_cast<const void*>(device), DriverNameOf(device->DriverObject).c_str(),
                      record.deleted ? "deleted but still referenced" : "not deleted",
                      ObjectReferences(device));
        problems.push_back(line);
    }
}

} // namespace km

NTSTATUS NTAPI IoCreateDevice(PDRIVER_OBJECT DriverObject, ULONG DeviceExtensionSize,
                              PUNICODE_STRING DeviceName, DEVICE_TYPE DeviceType,
                              ULONG DeviceCharacteristics, BOOLEAN Exclusive,
                              PDEVICE_OBJECT* DeviceObject)
{
    km::CheckIrqlAtMost("IoCreateDevice", PASSIVE_LEVEL);
    km::CheckDriverObject("IoCreateDevice", DriverObject);
    *DeviceObject = nullptr;
    std::wstring name;
    if (DeviceName != nullptr) {
        name.assign(DeviceName->Buffer, DeviceName->Length / sizeof(WCHAR));
    }
    const SIZE_T extensionOffset = (sizeof(DEVICE_OBJECT) + 15) & ~SIZE_T{15};
    auto* device = static_cast<PDEVICE_OBJECT>(
        ExAllocatePoolWithTag(NonPagedPoolNx, extensionOffset + DeviceExtensionSize, kDeviceTag));
    if (device == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    RtlZeroMemory(device, extensionOffset + DeviceExtensionSize);
    {
        std::lock_guard<std::mutex> lock(g_deviceLock);
        if (!name.empty() && NameTakenLocked(name)) {
            ExFreePoolWithTag(device, kDeviceTag);
            return STATUS_OBJECT_NAME_COLLISION;
        }
        g_devices[device].name = name;
    }
    device->Type = IO_TYPE_DEVICE;
    device->Size = static_cast<USHORT>(sizeof(DEVICE_OBJECT) + DeviceExtensionSize);
    device->DriverObject = DriverObject;
    device->Flags = DO_DEVICE_INITIALIZING | (Exclusive ? DO_EXCLUSIVE : 0);
    device->Characteristics = DeviceCharacteristics;
    device->DeviceExtension =
        DeviceExtensionSize != 0 ? reinterpret_cast<PCHAR>(device) + extensionOffset : nullptr;
    device->DeviceType = DeviceType;
    device->StackSize = 1;
    KeInitializeEvent(&device->DeviceLock, SynchronizationEvent, TRUE);
    km::InsertObject(device, km::ObjectKind::Device, &DestroyDevice);
    {
        // Newest first, as Windows links them.
        std::lock_guard<std::mutex> lock(g_deviceLock);
        device->NextDevice = DriverObject->DeviceObject;
        DriverObject->DeviceObject = device;
    }
    *DeviceObject = device;
    return STATUS_SUCCESS;
}

VOID NTAPI IoDeleteDevice(PDEVICE_OBJECT DeviceObject)
{
    km::CheckIrqlAtMost("IoDeleteDevice", PASSIVE_LEVEL);
    {
        std::lock_guard<std::mutex> lock(g_deviceLock);
        DeviceRecord& record = FindLocked("IoDeleteDevice", DeviceObject);
        if (record.attachedTo != nullptr) {
            sim::ReportViolation(sim::Rule::DeviceDeletedWhileAttached, "IoDeleteDevice",
                                 "device object %p is still attached to %p: IoDetachDevice "
                                 "comes first",
                                 static_cast<void*>(DeviceObject),
                                 static_cast<void*>(record.attachedTo));
        }
        record.deleted = true;
        record.name.clear();
        PDEVICE_OBJECT* link = &DeviceObject->DriverObject->DeviceObject;
        while (*link != nullptr && *link != DeviceObject) {
            link = &(*link)->NextDevice;
        }
        if (*link == DeviceObject) {
            *link = DeviceObject->NextDevice;
        }
        DeviceObject->NextDevice = nullptr;
    }
    // The memory goes with the last reference: the one IoCreateDevice made.
    ObDereferenceObject(DeviceObject);
}

PDEVICE_OBJECT NTAPI IoAttachDeviceToDeviceStack(PDEVICE_OBJECT SourceDevice,
                                                 PDEVICE_OBJECT TargetDevice)
{
    km::CheckIrqlAtMost("IoAttachDeviceToDeviceStack", PASSIVE_LEVEL);
    std::lock_guard<std::mutex> lock(g_deviceLock);
    DeviceRecord& source = FindLocked("IoAttachDeviceToDeviceStack", SourceDevice);
    FindLocked("IoAttachDeviceToDeviceStack", TargetDevice);
    PDEVICE_OBJECT top = TopOfStackLocked(TargetDevice);
    top->AttachedDevice = SourceDevice;
    source.attachedTo = top;
    SourceDevice->StackSize = static_cast<CCHAR>(top->StackSize + 1);
    SourceDevice->AlignmentRequirement =
        std::max(SourceDevice->AlignmentRequirement, top->AlignmentRequirement);
    SourceDevice->SectorSize = top->SectorSize;
    return top;
}

VOID NTAPI IoDetachDevice(PDEVICE_OBJECT TargetDevice)
{
    km::CheckIrqlAtMost("IoDetachDevice", PASSIVE_LEVEL);
    std::lock_guard<std::mutex> lock(g_deviceLock);
    auto found = g_devices.find(TargetDevice);
    if (found == g_devices.end()) {
        sim::ReportViolation(sim::Rule::ObjectNotInitialized, "IoDetachDevice",
                             "%p is not a device object", static_cast<void*>(TargetDevice));
    }
    PDEVICE_OBJECT above = TargetDevice->AttachedDevice;
    if (above != nullptr) {
        auto record = g_devices.find(above);
        if (record != g_devices.end()) {
            record->second.attachedTo = nullptr;
        }
    }
    TargetDevice->AttachedDevice = nullptr;
}

PDEVICE_OBJECT NTAPI IoGetAttachedDeviceReference(PDEVICE_OBJECT DeviceObject)
{
    km::CheckIrqlAtMost("IoGetAttachedDeviceReference", DISPATCH_LEVEL);
    PDEVICE_OBJECT top;
    {
        std::lock_guard<std::mutex> lock(g_deviceLock);
        FindLocked("IoGetAttachedDeviceReference", DeviceObject);
        top = TopOfStackLocked(DeviceObject);
    }
    ObReferenceObject(top);
    return top;
}


namespace sim {

std::vector<const DEVICE_OBJECT*> DeviceObjects()
{
    std::lock_guard<std::mutex> lock(g_deviceLock);
    std::vector<const DEVICE_OBJECT*> devices;
    for (const auto& [device, record] : g_devices) {
        if (!record.deleted) {
            devices.push_back(device);
        }
    }
    return devices;
}

PDEVICE_OBJECT LowerDeviceOf(PDEVICE_OBJECT device)
{
    std::lock_guard<std::mutex> lock(g_deviceLock);
    return FindLocked("sim::LowerDeviceOf", device).attachedTo;
}

} // namespace sim
