// What SetupAPI's driver lists read of the PnP manager: the installed
// drivers that serve a device, ranked by the device's IDs.
#include "handle_table.h"
#include "pnp_state.h"
#include "process_state.h"

#include <km/user_drivers.h>

#include <sim/verifier.h>

namespace {

const km::DevNode* FindByPathLocked(const std::wstring& instancePath)
{
    for (const km::DevNode* node : km::PostOrderLocked(km::RootNode())) {
        if (node != &km::RootNode() && node->InstancePath() == instancePath) {
            return node;
        }
    }
    return nullptr;
}

void CheckUserCall(const char* call)
{
    if (km::CurrentProcess() == km::SystemProcess()) {
        sim::ReportViolation(sim::Rule::SimulationMisuse, call,
                             "a user-mode call on a thread that runs in no user process "
                             "(use sim::RunInProcess)");
    }
    km::RequirePassiveLevel(call);
}

} // namespace

namespace km::user {

std::vector<DriverRecord> CompatibleDriversOf(const std::wstring& instancePath)
{
    CheckUserCall("SetupDiBuildDriverInfoList");
    km::TreeAccess access;
    const km::DevNode* node = FindByPathLocked(instancePath);
    if (node == nullptr) {
        return {};
    }
    std::vector<std::wstring> ids = node->hardwareIds;
    ids.insert(ids.end(), node->compatibleIds.begin(), node->compatibleIds.end());
    std::vector<DriverRecord> records;
    for (const auto& [driver, id] : km::DriversServingLocked(ids)) {
        records.push_back({driver.service, driver.manufacturer, driver.provider, driver.description,
                           driver.driverVersion, id, driver.hardwareIds});
    }
    return records;
}

} // namespace km::user
