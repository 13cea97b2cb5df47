// Device interfaces: registered against a physical device object under a
// symbolic link made of its instance path and the class GUID, enabled and
// disabled by its drivers, with arrival and removal notifications kept in
// order for user mode. An arrival enabled during START_DEVICE is announced
// once the start has completed; the PnP manager disables what is still
// enabled when it removes the device.
#include "pnp_state.h"

#include <km/interface_listener.h>

#include <sim/pool.h>
#include <sim/verifier.h>

#include <atomic>
#include <cstdio>
#include <cwctype>

namespace km {
namespace {

constexpr ULONG kInterfaceNameTag = sim::PoolTag("PnDi");

struct DeviceInterface
{
    PDEVICE_OBJECT pdo;
    GUID interfaceClass;
    std::wstring symbolicLink;
    bool enabled = false;
    bool arrivalPending = false; // enabled while its device was starting
};

// Guarded by the interface lock, never held while calling a driver.
std::mutex g_interfaceLock;
std::list<DeviceInterface> g_interfaces;
std::vector<InterfaceEvent> g_events;
uint64_t g_nextSequence = 1;
std::atomic<InterfaceListener> g_listener{nullptr};
std::atomic<DeviceTreeListener> g_treeListener{nullptr};

std::wstring GuidText(const GUID& guid)
{
    wchar_t text[40];
    std::swprintf(text, std::size(text), L"{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}",
                  guid.Data1, guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2],
                  guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
    return text;
}

bool SameText(const std::wstring& a, const std::wstring& b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::towupper(a[i]) != std::towupper(b[i])) {
            return false;
        }
    }
    return true;
}

DeviceInterface* FindLocked(const std::wstring& symbolicLink)
{
    for (DeviceInterface& entry : g_interfaces) {
        if (SameText(entry.symbolicLink, symbolicLink)) {
            return &entry;
        }
    }
    return nullptr;
}

void AnnounceLocked(const DeviceInterface& entry, bool arrival)
{
    g_events.push_back({g_nextSequence++, entry.interfaceClass, entry.symbolicLink, arrival});
    if (InterfaceListener listener = g_listener.load()) {
        listener(entry.interfaceClass, entry.symbolicLink.c_str(), arrival);
    }
}

NTSTATUS CopyName(const std::wstring& name, PUNICODE_STRING target)
{
    const size_t bytes = (name.size() + 1) * sizeof(WCHAR);
    auto* buffer = static_cast<PWCH>(ExAllocatePoolWithTag(PagedPool, bytes, kInterfaceNameTag));
    if (buffer == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    RtlCopyMemory(buffer, name.c_str(), bytes);
    target->Buffer = buffer;
    target->Length = static_cast<USHORT>(name.size() * sizeof(WCHAR));
    target->MaximumLength = static_cast<USHORT>(bytes);
    return STATUS_SUCCESS;
}

} // namespace

void SetInterfaceListener(InterfaceListener listener)
{
    g_listener.store(listener);
}

void SetDeviceTreeListener(DeviceTreeListener listener)
{
    g_treeListener.store(listener);
}

void AnnounceTreeChange()
{
    if (DeviceTreeListener listener = g_treeListener.load()) {
        listener();
    }
}

void FlushPendingArrivalsLocked(PDEVICE_OBJECT pdo)
{
    std::lock_guard<std::mutex> lock(g_interfaceLock);
    for (DeviceInterface& entry : g_interfaces) {
        if (entry.pdo == pdo && entry.arrivalPending) {
            entry.arrivalPending = false;
            AnnounceLocked(entry, true);
        }
    }
}

void DropInterfacesOfLocked(PDEVICE_OBJECT pdo)
{
    std::lock_guard<std::mutex> lock(g_interfaceLock);
    for (DeviceInterface& entry : g_interfaces) {
        if (entry.pdo == pdo && entry.enabled) {
            entry.enabled = false;
            if (!entry.arrivalPending) {
                AnnounceLocked(entry, false);
            }
            entry.arrivalPending = false;
        }
    }
}

void ForgetInterfacesOf(PDEVICE_OBJECT pdo)
{
    std::lock_guard<std::mutex> lock(g_interfaceLock);
    g_interfaces.remove_if([pdo](const DeviceInterface& entry) { return entry.pdo == pdo; });
}

PDEVICE_OBJECT EnabledInterfaceDevice(const std::wstring& symbolicLink)
{
    std::lock_guard<std::mutex> lock(g_interfaceLock);
    const DeviceInterface* entry = FindLocked(symbolicLink);
    return entry != nullptr && entry->enabled && !entry->arrivalPending ? entry->pdo : nullptr;
}

void ResetInterfaces()
{
    std::lock_guard<std::mutex> lock(g_interfaceLock);
    g_interfaces.clear();
    g_events.clear();
}

std::vector<InterfaceEvent> InterfaceEventsAfter(uint64_t sequence)
{
    std::lock_guard<std::mutex> lock(g_interfaceLock);
    std::vector<InterfaceEvent> events;
    for (const InterfaceEvent& event : g_events) {
        if (event.sequence > sequence) {
            events.push_back(event);
        }
    }
    return events;
}

} // namespace km

NTSTATUS NTAPI IoRegisterDeviceInterface(PDEVICE_OBJECT PhysicalDeviceObject,
                                         CONST GUID* InterfaceClassGuid,
                                         PUNICODE_STRING ReferenceString,
                                         PUNICODE_STRING SymbolicLinkName)
{
    km::CheckIrqlAtMost("IoRegisterDeviceInterface", PASSIVE_LEVEL);
    std::wstring instancePath;
    {
        km::TreeAccess access;
        km::DevNode* node = km::FindNodeLocked(PhysicalDeviceObject);
        if (node == nullptr) {
            return STATUS_INVALID_DEVICE_REQUEST; // not a PnP physical device object
        }
        instancePath = node->InstancePath();
    }
    std::wstring link = L"\\??\\";
    for (WCHAR c : instancePath) {
        link += c == L'\\' ? L'#' : c;
    }
    link += L"#" + km::GuidText(*InterfaceClassGuid);
    if (ReferenceString != nullptr && ReferenceString->Length != 0) {
        link +=
            L"\\" + std::wstring(ReferenceString->Buffer, ReferenceString->Length / sizeof(WCHAR));
    }
    {
        std::lock_guard<std::mutex> lock(km::g_interfaceLock);
        if (km::FindLocked(link) == nullptr) {
            km::g_interfaces.push_back({PhysicalDeviceObject, *InterfaceClassGuid, link});
        }
    }
    return km::CopyName(link, SymbolicLinkName);
}

NTSTATUS NTAPI IoSetDeviceInterfaceState(PUNICODE_STRING SymbolicLinkName, BOOLEAN Enable)
{
    km::CheckIrqlAtMost("IoSetDeviceInterfaceState", PASSIVE_LEVEL);
    const std::wstring link(SymbolicLinkName->Buffer, SymbolicLinkName->Length / sizeof(WCHAR));
    bool starting = false;
    PDEVICE_OBJECT pdo = nullptr;
    {
        std::lock_guard<std::mutex> lock(km::g_interfaceLock);
        km::DeviceInterface* entry = km::FindLocked(link);
        if (entry == nullptr) {
            return STATUS_OBJECT_NAME_NOT_FOUND;
        }
        pdo = entry->pdo;
    }
    {
        km::TreeAccess access;
        km::DevNode* node = km::FindNodeLocked(pdo);
        starting = node != nullptr && node->starting;
    }
    std::lock_guard<std::mutex> lock(km::g_interfaceLock);
    km::DeviceInterface* entry = km::FindLocked(link);
    if (Enable) {
        if (entry->enabled) {
            return STATUS_OBJECT_NAME_EXISTS;
        }
        entry->enabled = true;
        entry->arrivalPending = starting;
        if (!starting) {
            km::AnnounceLocked(*entry, true);
        }
        return STATUS_SUCCESS;
    }
    if (!entry->enabled) {
        return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    entry->enabled = false;
    if (entry->arrivalPending) {
        entry->arrivalPending = false;
    } else {
        km::AnnounceLocked(*entry, false);
    }
    return STATUS_SUCCESS;
}

VOID NTAPI RtlFreeUnicodeString(PUNICODE_STRING UnicodeString)
{
    if (UnicodeString->Buffer != nullptr) {
        ExFreePool(UnicodeString->Buffer);
    }
    UnicodeString->Buffer = nullptr;
    UnicodeString->Length = 0;
    UnicodeString->MaximumLength = 0;
}

namespace sim {

std::vector<DeviceInterfaceInfo> DeviceInterfaces(const GUID& interfaceClass)
{
    std::lock_guard<std::mutex> lock(km::g_interfaceLock);
    std::vector<DeviceInterfaceInfo> found;
    for (const km::DeviceInterface& entry : km::g_interfaces) {
        if (entry.interfaceClass == interfaceClass) {
            found.push_back(
                {entry.symbolicLink, entry.pdo, entry.enabled && !entry.arrivalPending});
        }
    }
    return found;
}

std::vector<InterfaceNotification> InterfaceNotifications()
{
    std::vector<InterfaceNotification> notifications;
    for (const km::InterfaceEvent& event : km::InterfaceEventsAfter(0)) {
        notifications.push_back({event.interfaceClass, event.symbolicLink, event.arrival});
    }
    return notifications;
}

} // namespace sim
