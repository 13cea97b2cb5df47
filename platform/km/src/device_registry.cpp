// IoOpenDeviceRegistryKey: the keys the PnP manager keeps for a device
// instance. The stand-in learns a device's instance path and driver key from
// a test, as Windows learns them at installation; the keys are created on
// first open.
#include "registry_access.h"

#include <km/user_pnp.h>

#include <sim/machine.h>
#include <sim/verifier.h>

#include <map>
#include <mutex>
#include <cwchar>
#include <optional>

namespace {

constexpr const wchar_t* kControlSet = L"Registry\\Machine\\System\\CurrentControlSet";
constexpr const wchar_t* kCurrentProfile =
    L"\\Hardware Profiles\\Current\\System\\CurrentControlSet";
constexpr ULONG kKeyKinds = PLUGPLAY_REGKEY_DEVICE | PLUGPLAY_REGKEY_DRIVER;

struct DevicePaths
{
    std::wstring instancePath;
    std::wstring driverKey;
};

struct Devices
{
    std::mutex lock;
    std::map<PDEVICE_OBJECT, DevicePaths> paths;
};

Devices& TheDevices()
{
    static Devices devices;
    return devices;
}

std::optional<DevicePaths> PathsOf(PDEVICE_OBJECT device)
{
    Devices& devices = TheDevices();
    std::lock_guard<std::mutex> lock(devices.lock);
    auto entry = devices.paths.find(device);
    if (entry == devices.paths.end()) {
        return std::nullopt;
    }
    return entry->second;
}

constexpr const wchar_t* kMachineRoot = L"Registry\\Machine\\";

// Exactly one of the device and the driver key, maybe for the current profile.
bool IsValidKeyType(ULONG devInstKeyType)
{
    const ULONG kind = devInstKeyType & kKeyKinds;
    return (devInstKeyType & ~(kKeyKinds | PLUGPLAY_REGKEY_CURRENT_HWPROFILE)) == 0 &&
           (kind == PLUGPLAY_REGKEY_DEVICE || kind == PLUGPLAY_REGKEY_DRIVER);
}

// The key's path from the root, for a valid key type.
std::wstring KeyPath(const DevicePaths& paths, ULONG devInstKeyType)
{
    std::wstring path = kControlSet;
    const bool profile = (devInstKeyType & PLUGPLAY_REGKEY_CURRENT_HWPROFILE) != 0;
    if (profile) {
        path += kCurrentProfile;
    }
    if ((devInstKeyType & PLUGPLAY_REGKEY_DEVICE) != 0) {
        path += L"\\Enum\\" + paths.instancePath;
        if (!profile) {
            path += L"\\Device Parameters";
        }
    } else {
        path += L"\\Control\\Class\\" + paths.driverKey;
    }
    return path;
}

void ResetDevices()
{
    Devices& devices = TheDevices();
    std::lock_guard<std::mutex> lock(devices.lock);
    devices.paths.clear();
}

const bool g_devicePartAdded =
    (sim::AddMachinePart({"device registry keys", sim::MachineLayer::Km, &ResetDevices, nullptr}),
     true);

} // namespace

namespace km {

void SetDeviceParameter(const std::wstring& instancePath, const wchar_t* name,
                        const std::wstring& text)
{
    base::RegistryKey key;
    bool created = false;
    if (base::RegistryCreateKey(nullptr, KeyPath({instancePath, {}}, PLUGPLAY_REGKEY_DEVICE),
                                base::RegistryCreateMode::WholePath, &key,
                                &created) != base::RegistryStatus::Success) {
        sim::ReportViolation(sim::Rule::SimulationMisuse, "km::SetDeviceParameter",
                             "no key for the instance path %ls", instancePath.c_str());
    }
    base::RegistrySetValue(key, name, REG_SZ, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
}

std::wstring user::HardwareKeyPath(const std::wstring& instancePath)
{
    return KeyPath({instancePath, {}}, PLUGPLAY_REGKEY_DEVICE).substr(std::wcslen(kMachineRoot));
}

} // namespace km

NTSTATUS NTAPI IoOpenDeviceRegistryKey(PDEVICE_OBJECT DeviceObject, ULONG DevInstKeyType,
                                       ACCESS_MASK DesiredAccess, PHANDLE DeviceRegKey)
{
    km::RequirePassiveLevel("IoOpenDeviceRegistryKey");
    if (DeviceRegKey == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *DeviceRegKey = nullptr;
    const NTSTATUS injected = km::InjectedRegistryFailure(sim::RegistryCall::OpenDeviceRegistryKey);
    if (!NT_SUCCESS(injected)) {
        return injected;
    }
    const std::optional<DevicePaths> paths = PathsOf(DeviceObject);
    if (!paths.has_value() || !IsValidKeyType(DevInstKeyType)) {
        return STATUS_INVALID_PARAMETER;
    }
    base::RegistryKey key;
    bool created = false;
    if (base::RegistryCreateKey(nullptr, KeyPath(*paths, DevInstKeyType),
                                base::RegistryCreateMode::WholePath, &key,
                                &created) != base::RegistryStatus::Success) {
        return STATUS_OBJECT_NAME_INVALID;
    }
    *DeviceRegKey =
        km::InsertKeyHandle(std::move(key), DesiredAccess, true, "IoOpenDeviceRegistryKey");
    return STATUS_SUCCESS;
}

namespace sim {

void SetDeviceRegistryPath(PDEVICE_OBJECT device, const std::wstring& instancePath,
                           const std::wstring& driverKey)
{
    if (device == nullptr || instancePath.empty() || driverKey.empty()) {
        ReportViolation(Rule::SimulationMisuse, "sim::SetDeviceRegistryPath",
                        "needs a device object, an instance path and a driver key");
    }
    Devices& devices = TheDevices();
    std::lock_guard<std::mutex> lock(devices.lock);
    devices.paths[device] = DevicePaths{instancePath, driverKey};
}

std::wstring DeviceRegistryKeyPath(PDEVICE_OBJECT device, ULONG devInstKeyType)
{
    const std::optional<DevicePaths> paths = PathsOf(device);
    if (!paths.has_value() || !IsValidKeyType(devInstKeyType)) {
        ReportViolation(Rule::SimulationMisuse, "sim::DeviceRegistryKeyPath",
                        "%p has no registry paths, or 0x%X is no key type",
                        static_cast<void*>(device), devInstKeyType);
    }
    return L"\\" + KeyPath(*paths, devInstKeyType);
}

} // namespace sim
