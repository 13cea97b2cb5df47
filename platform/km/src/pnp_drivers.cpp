// The drivers the simulated machine has installed, matched to a device by
// its hardware IDs first and then its compatible IDs, in the order the bus
// gives them, as an installation ranks them. DriverEntry runs once per
// load; the driver is unloaded once its last device object is deleted.
#include "pnp_state.h"

#include <sim/verifier.h>

#include <algorithm>
#include <cwctype>
#include <set>

namespace km {
namespace {

struct Registration
{
    sim::DriverRegistration driver;
    PDRIVER_OBJECT loaded = nullptr;
};

std::list<Registration> g_registrations;

bool SameId(const std::wstring& a, const std::wstring& b)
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

Registration* FindServingLocked(const std::vector<std::wstring>& ids)
{
    for (const std::wstring& id : ids) {
        for (Registration& registration : g_registrations) {
            for (const std::wstring& served : registration.driver.hardwareIds) {
                if (SameId(id, served)) {
                    return &registration;
                }
            }
        }
    }
    return nullptr;
}

bool LoadLocked(Registration& registration)
{
    if (registration.loaded != nullptr) {
        return true;
    }
    const std::wstring name = L"\\Driver\\" + registration.driver.service;
    return NT_SUCCESS(
        sim::LoadDriver(registration.driver.driverEntry, name.c_str(), &registration.loaded));
}

} // namespace

bool InstallDriverLocked(DevNode& node)
{
    Registration* registration = FindServingLocked(node.hardwareIds);
    if (registration == nullptr) {
        registration = FindServingLocked(node.compatibleIds);
    }
    if (registration == nullptr || !LoadLocked(*registration)) {
        return false;
    }
    PDRIVER_OBJECT driver = registration->loaded;
    node.service = registration->driver.service;
    if (driver->DriverExtension->AddDevice == nullptr) {
        sim::ReportViolation(sim::Rule::SimulationMisuse, "AddDevice",
                             "driver %ls has no AddDevice routine", node.service.c_str());
    }
    const NTSTATUS status = driver->DriverExtension->AddDevice(driver, node.pdo);
    if (!NT_SUCCESS(status) || node.pdo->AttachedDevice == nullptr) {
        UnloadUnusedDriversLocked();
        return false;
    }
    node.driver = driver;
    node.stackBuilt = true;
    node.state = sim::DeviceNodeState::DriversAdded;
    return true;
}

std::vector<std::pair<sim::DriverRegistration, std::wstring>>
DriversServingLocked(const std::vector<std::wstring>& ids)
{
    std::vector<std::pair<sim::DriverRegistration, std::wstring>> serving;
    for (const std::wstring& id : ids) {
        for (const Registration& registration : g_registrations) {
            for (const std::wstring& served : registration.driver.hardwareIds) {
                const bool listed =
                    std::any_of(serving.begin(), serving.end(), [&](const auto& entry) {
                        return entry.first.service == registration.driver.service;
                    });
                if (SameId(id, served) && !listed) {
                    serving.emplace_back(registration.driver, id);
                }
            }
        }
    }
    return serving;
}

void UnloadUnusedDriversLocked()
{
    for (Registration& registration : g_registrations) {
        if (registration.loaded != nullptr && registration.loaded->DeviceObject == nullptr) {
            PDRIVER_OBJECT driver = registration.loaded;
            registration.loaded = nullptr;
            sim::UnloadDriver(driver);
        }
    }
}

void ResetPnpDrivers()
{
    std::lock_guard<std::mutex> lock(PnpLock());
    g_registrations.clear();
}

} // namespace km

namespace sim {

void RegisterDriver(const DriverRegistration& driver)
{
    km::PnpOperation operation("sim::RegisterDriver");
    if (driver.driverEntry == nullptr || driver.service.empty() || driver.hardwareIds.empty()) {
        ReportViolation(Rule::SimulationMisuse, "sim::RegisterDriver",
                        "a driver needs a service name, DriverEntry and hardware IDs");
    }
    km::g_registrations.push_back({driver});
    // Devices that waited for a driver get this one now, as after an
    // installation.
    // One at a time: a start may add and remove nodes.
    std::set<const km::DevNode*> tried;
    for (bool again = true; again;) {
        again = false;
        for (km::DevNode* node : km::PostOrderLocked(km::RootNode())) {
            if (node == &km::RootNode() || node->state != DeviceNodeState::Initialized ||
                !node->present || !tried.insert(node).second) {
                continue;
            }
            if (km::InstallDriverLocked(*node)) {
                km::StartNodeLocked(*node);
            }
            again = true;
            break;
        }
    }
}

PDRIVER_OBJECT LoadedDriver(const wchar_t* service)
{
    std::lock_guard<std::mutex> lock(km::PnpLock());
    for (const km::Registration& registration : km::g_registrations) {
        if (registration.driver.service == service) {
            return registration.loaded;
        }
    }
    return nullptr;
}

} // namespace sim
