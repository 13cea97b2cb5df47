// SetupDiGetClassDevs over the PnP manager's device interfaces or the
// devices of a setup class, and the end of a set.
#include "device_info_set.h"

#include <km/user_pnp.h>

#include <sim/verifier.h>

namespace {

constexpr DWORD kBuiltFlags = DIGCF_PRESENT | DIGCF_DEVICEINTERFACE;

// The devices appear in the order of their first interface.
size_t DeviceIndexOf(setupapi::DeviceInfoSet& set, const km::user::InterfaceRecord& record)
{
    for (size_t i = 0; i < set.devices.size(); ++i) {
        if (set.devices[i].instancePath == record.instancePath) {
            return i;
        }
    }
    set.devices.push_back({record.instancePath, record.hardwareIds, 0, false, {}});
    return set.devices.size() - 1;
}

std::unique_ptr<setupapi::DeviceInfoSet> InterfaceSet(const GUID& interfaceClass, bool presentOnly)
{
    auto set = std::make_unique<setupapi::DeviceInfoSet>();
    for (const km::user::InterfaceRecord& record :
         km::user::DeviceInterfacesOfClass(interfaceClass, presentOnly)) {
        const size_t device = DeviceIndexOf(*set, record);
        set->interfaces.push_back(
            {interfaceClass, record.devicePath, record.enabled ? DWORD{SPINT_ACTIVE} : 0, device});
    }
    return set;
}

std::unique_ptr<setupapi::DeviceInfoSet> SetupClassSet(const GUID& setupClass, bool presentOnly)
{
    auto set = std::make_unique<setupapi::DeviceInfoSet>();
    for (km::user::DeviceRecord& record : km::user::DevicesOfSetupClass(setupClass, presentOnly)) {
        setupapi::DeviceElement device;
        device.instancePath = std::move(record.instancePath);
        device.hardwareIds = std::move(record.hardwareIds);
        set->devices.push_back(std::move(device));
    }
    return set;
}

HDEVINFO ClassDevs(const char* call, const GUID* classGuid, bool withEnumerator, DWORD flags)
{
    if (setupapi::InjectedFailure(sim::SetupCall::GetClassDevs)) {
        return INVALID_HANDLE_VALUE;
    }
    if ((flags & ~kBuiltFlags) != 0 || withEnumerator) {
        sim::ReportViolation(sim::Rule::SimulationMisuse, call,
                             "only sets of one class (a setup class, or an interface class with "
                             "DIGCF_DEVICEINTERFACE; optionally DIGCF_PRESENT), without an "
                             "enumerator, are built");
    }
    if (classGuid == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER); // no class needs DIGCF_ALLCLASSES
        return INVALID_HANDLE_VALUE;
    }
    const bool presentOnly = (flags & DIGCF_PRESENT) != 0;
    return setupapi::AddSet((flags & DIGCF_DEVICEINTERFACE) != 0
                                ? InterfaceSet(*classGuid, presentOnly)
                                : SetupClassSet(*classGuid, presentOnly));
}

} // namespace

HDEVINFO WINAPI SetupDiGetClassDevsA(CONST GUID* ClassGuid, LPCSTR Enumerator, HWND hwndParent,
                                     DWORD Flags)
{
    (void)hwndParent;
    return ClassDevs("SetupDiGetClassDevsA", ClassGuid, Enumerator != nullptr, Flags);
}

HDEVINFO WINAPI SetupDiGetClassDevsW(CONST GUID* ClassGuid, LPCWSTR Enumerator, HWND hwndParent,
                                     DWORD Flags)
{
    (void)hwndParent;
    return ClassDevs("SetupDiGetClassDevsW", ClassGuid, Enumerator != nullptr, Flags);
}

BOOL WINAPI SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet)
{
    return setupapi::DestroySet(DeviceInfoSet) ? TRUE : FALSE;
}
