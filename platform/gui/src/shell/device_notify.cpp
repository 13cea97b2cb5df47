// RegisterDeviceNotificationW for device-interface classes. The PnP manager
// tells the shell of every arrival and removal; each window registered for
// that class (or for all classes) gets WM_DEVICECHANGE with a
// DEV_BROADCAST_DEVICEINTERFACE_W naming the interface as SetupAPI would
// (\\?\...#{class}), run on the window's own thread; every top-level window
// gets DBT_DEVNODES_CHANGED when a device joins or leaves the tree. A
// registration left when a test ends is a problem of the test.
#include "system_messages.h"

#include <dbt.h>

#include <km/interface_listener.h>
#include <sim/machine.h>

#include <cstring>
#include <mutex>

namespace gui {
namespace {

struct Registration
{
    ULONG_PTR handle;
    HWND window;
    GUID interfaceClass;
    bool allClasses;
};

std::mutex g_lock;
std::vector<Registration> g_registrations;
ULONG_PTR g_nextHandle = 0;

// The kernel's \??\ becomes user mode's \\?\.
std::wstring UserPath(const wchar_t* symbolicLink)
{
    std::wstring path(symbolicLink);
    if (path.compare(0, 4, L"\\??\\") == 0) {
        path.replace(0, 4, L"\\\\?\\");
    }
    return path;
}

std::shared_ptr<const void> Broadcast(const GUID& interfaceClass, const std::wstring& path)
{
    const size_t nameOffset = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name);
    const size_t size = nameOffset + (path.size() + 1) * sizeof(WCHAR);
    auto bytes = std::make_shared<std::vector<BYTE>>(size < sizeof(DEV_BROADCAST_DEVICEINTERFACE_W)
                                                         ? sizeof(DEV_BROADCAST_DEVICEINTERFACE_W)
                                                         : size);
    auto* record = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(bytes->data());
    record->dbcc_size = static_cast<DWORD>(size);
    record->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    record->dbcc_reserved = 0;
    record->dbcc_classguid = interfaceClass;
    std::memcpy(record->dbcc_name, path.c_str(), (path.size() + 1) * sizeof(WCHAR));
    return std::shared_ptr<const void>(bytes, bytes->data());
}

void OnInterfaceEvent(const GUID& interfaceClass, const wchar_t* symbolicLink, bool arrival)
{
    const std::wstring path = UserPath(symbolicLink);
    std::lock_guard<std::mutex> lock(g_lock);
    for (const Registration& registration : g_registrations) {
        if (!registration.allClasses && !(registration.interfaceClass == interfaceClass)) {
            continue;
        }
        std::shared_ptr<const void> record = Broadcast(interfaceClass, path);
        QueueSystemMessage(registration.window, WM_DEVICECHANGE,
                           arrival ? DBT_DEVICEARRIVAL : DBT_DEVICEREMOVECOMPLETE,
                           reinterpret_cast<LPARAM>(record.get()), record);
    }
}

// Every top-level window hears of it, registered or not.
void OnDeviceTreeChange()
{
    for (HWND window : TopLevelWindows()) {
        QueueSystemMessage(window, WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0);
    }
}

void ResetRegistrations()
{
    std::lock_guard<std::mutex> lock(g_lock);
    g_registrations.clear();
    g_nextHandle = 0;
}

void CollectRegistrationProblems(std::vector<std::string>& problems)
{
    std::lock_guard<std::mutex> lock(g_lock);
    for (size_t i = 0; i < g_registrations.size(); ++i) {
        problems.push_back("a device notification registration was left registered "
                           "(UnregisterDeviceNotification was not called)");
    }
}

bool Install()
{
    km::SetInterfaceListener(&OnInterfaceEvent);
    km::SetDeviceTreeListener(&OnDeviceTreeChange);
    sim::AddMachinePart({"device notifications", sim::MachineLayer::Gui, &ResetRegistrations,
                         &CollectRegistrationProblems});
    return true;
}

const bool g_installed = Install();

} // namespace
} // namespace gui

HDEVNOTIFY WINAPI RegisterDeviceNotificationW(HANDLE hRecipient, LPVOID NotificationFilter,
                                              DWORD Flags)
{
    if ((Flags & DEVICE_NOTIFY_SERVICE_HANDLE) != 0) {
        // There are no services on this machine.
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    if ((Flags & ~static_cast<DWORD>(DEVICE_NOTIFY_ALL_INTERFACE_CLASSES)) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    HWND window = static_cast<HWND>(hRecipient);
    if (!IsWindow(window)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    const auto* header = static_cast<const DEV_BROADCAST_HDR*>(NotificationFilter);
    if (header == nullptr || header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE ||
        header->dbch_size < sizeof(DEV_BROADCAST_DEVICEINTERFACE_W)) {
        // Handle notifications (DBT_DEVTYP_HANDLE) are not provided either.
        SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    const auto* filter = static_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(NotificationFilter);
    std::lock_guard<std::mutex> lock(gui::g_lock);
    // Never reused within a machine run, so a stale handle is told apart.
    const ULONG_PTR handle = 0xDE0000 + 16 * ++gui::g_nextHandle;
    gui::g_registrations.push_back({handle, window, filter->dbcc_classguid,
                                    (Flags & DEVICE_NOTIFY_ALL_INTERFACE_CLASSES) != 0});
    return reinterpret_cast<HDEVNOTIFY>(handle);
}

BOOL WINAPI UnregisterDeviceNotification(HDEVNOTIFY Handle)
{
    std::lock_guard<std::mutex> lock(gui::g_lock);
    auto& registrations = gui::g_registrations;
    for (auto it = registrations.begin(); it != registrations.end(); ++it) {
        if (it->handle == reinterpret_cast<ULONG_PTR>(Handle)) {
            registrations.erase(it);
            return TRUE;
        }
    }
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
}
