// Test view of the kernel's registry calls: injected failures, so that a
// driver's error paths are reachable, and the device keys behind
// IoOpenDeviceRegistryKey. The registry itself, its state folder and its
// restart are the machine's: sim/registry_store.h.
#pragma once

#include <wdm.h>

#include <cstdint>
#include <string>

namespace sim {

enum class RegistryCall
{
    OpenKey,
    CreateKey,
    QueryValueKey,
    SetValueKey,
    DeleteValueKey,
    OpenDeviceRegistryKey,
};

// Every call of `call` from now on fails with `status` (a failure status),
// before it touches anything; a failed open hands out no handle.
void FailRegistryCalls(RegistryCall call, NTSTATUS status);
// Only the n-th call of `call` from now fails; 1 = the next.
void FailNthRegistryCall(RegistryCall call, uint64_t n, NTSTATUS status);
void ClearRegistryFaults();
uint64_t InjectedRegistryFailures(); // since the machine reset

// The driver key of a device of the media class, instance 0000.
inline constexpr const wchar_t* kMediaClassDriverKey =
    L"{4d36e96c-e325-11ce-bfc1-08002be10318}\\0000";

// Makes `device` a physical device object whose keys IoOpenDeviceRegistryKey
// opens (and creates when missing, as the PnP manager has them), under
// \Registry\Machine\System\CurrentControlSet:
//   PLUGPLAY_REGKEY_DEVICE   Enum\<instancePath>\Device Parameters
//   PLUGPLAY_REGKEY_DRIVER   Control\Class\<driverKey>
// and with PLUGPLAY_REGKEY_CURRENT_HWPROFILE the same Enum\<instancePath> or
// Control\Class\<driverKey> under Hardware Profiles\Current\System\CurrentControlSet.
// Any other device object is refused with STATUS_INVALID_PARAMETER.
void SetDeviceRegistryPath(PDEVICE_OBJECT device, const std::wstring& instancePath,
                           const std::wstring& driverKey = kMediaClassDriverKey);

// The full path, "\\Registry\\Machine\\...", of the key IoOpenDeviceRegistryKey
// opens for `device` and `devInstKeyType`.
std::wstring DeviceRegistryKeyPath(PDEVICE_OBJECT device, ULONG devInstKeyType);

} // namespace sim
