// What SetupAPI reads of the PnP manager: the device interfaces of a class
// with the device behind each, and the devices of a setup class.
#include "pnp_state.h"
#include "system_call.h"

#include <km/user_pnp.h>

namespace km::user {

std::vector<InterfaceRecord> DeviceInterfacesOfClass(const GUID& interfaceClass, bool enabledOnly)
{
    km::SystemCall call("SetupDiGetClassDevs");
    std::vector<InterfaceRecord> records;
    for (const sim::DeviceInterfaceInfo& info : sim::DeviceInterfaces(interfaceClass)) {
        if (enabledOnly && !info.enabled) {
            continue;
        }
        // The kernel's "\??\" is Win32's "\\?\".
        InterfaceRecord record{L"\\\\?\\" + info.symbolicLink.substr(4), info.enabled, {}, {}};
        {
            km::TreeAccess access;
            if (const km::DevNode* node = km::FindNodeLocked(info.pdo)) {
                record.instancePath = node->InstancePath();
                record.hardwareIds = node->hardwareIds;
            }
        }
        records.push_back(std::move(record));
    }
    return records;
}

std::vector<DeviceRecord> DevicesOfSetupClass(const GUID& setupClass, bool presentOnly)
{
    km::SystemCall call("SetupDiGetClassDevs");
    std::vector<DeviceRecord> records;
    for (const sim::DeviceNodeInfo& info : sim::DeviceTree()) {
        const bool removed = info.state == sim::DeviceNodeState::SurpriseRemoved ||
                             info.state == sim::DeviceNodeState::Removed;
        km::TreeAccess access;
        const km::DevNode* node = km::FindNodeLocked(info.pdo);
        if (node == nullptr || node->setupClass != setupClass ||
            (presentOnly && (removed || !node->present))) {
            continue;
        }
        records.push_back({info.instancePath, info.hardwareIds});
    }
    return records;
}

} // namespace km::user
