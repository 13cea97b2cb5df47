// The live device information sets and the failures injected into the
// calls; both belong to the machine and go with its reset.
#include "device_info_set.h"

#include <sim/machine.h>
#include <sim/verifier.h>

#include <map>
#include <mutex>

namespace {

struct Injected
{
    unsigned countdown;
    std::uint32_t error;
};

std::mutex g_lock;
std::map<HDEVINFO, std::unique_ptr<setupapi::DeviceInfoSet>> g_sets;
std::map<sim::SetupCall, Injected> g_failures;

void ResetSetupApi()
{
    std::lock_guard<std::mutex> lock(g_lock);
    g_sets.clear();
    g_failures.clear();
}

void CollectSetProblems(std::vector<std::string>& problems)
{
    std::lock_guard<std::mutex> lock(g_lock);
    for (const auto& [handle, set] : g_sets) {
        problems.push_back("a device information set of " + std::to_string(set->devices.size()) +
                           " device(s) and " + std::to_string(set->interfaces.size()) +
                           " interface(s) was never destroyed (SetupDiDestroyDeviceInfoList)");
    }
}

const bool g_partAdded =
    (sim::AddMachinePart({"setupapi device information sets", sim::MachineLayer::Um, &ResetSetupApi,
                          &CollectSetProblems}),
     true);

} // namespace

namespace setupapi {

HDEVINFO AddSet(std::unique_ptr<DeviceInfoSet> set)
{
    HDEVINFO handle = set.get();
    std::lock_guard<std::mutex> lock(g_lock);
    g_sets[handle] = std::move(set);
    return handle;
}

DeviceInfoSet* FindSet(HDEVINFO handle)
{
    std::lock_guard<std::mutex> lock(g_lock);
    auto found = g_sets.find(handle);
    if (found == g_sets.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return found->second.get();
}

DeviceElement* DeviceOf(HDEVINFO handle, const SP_DEVINFO_DATA* data)
{
    DeviceInfoSet* set = FindSet(handle);
    if (set == nullptr) {
        return nullptr;
    }
    size_t index = 0;
    if (data == nullptr || data->cbSize != sizeof(SP_DEVINFO_DATA) ||
        !IndexOf(data->Reserved, set->devices.size(), &index)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return &set->devices[index];
}

bool DestroySet(HDEVINFO handle)
{
    std::lock_guard<std::mutex> lock(g_lock);
    if (g_sets.erase(handle) == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    return true;
}

bool InjectedFailure(sim::SetupCall call)
{
    std::lock_guard<std::mutex> lock(g_lock);
    auto found = g_failures.find(call);
    if (found == g_failures.end() || --found->second.countdown != 0) {
        return false;
    }
    SetLastError(found->second.error);
    g_failures.erase(found);
    return true;
}

} // namespace setupapi

namespace sim {

void FailSetupCall(SetupCall call, unsigned nth, std::uint32_t error)
{
    if (nth == 0) {
        ReportViolation(Rule::SimulationMisuse, "sim::FailSetupCall", "calls count from 1");
    }
    std::lock_guard<std::mutex> lock(g_lock);
    g_failures[call] = {nth, error};
}

std::size_t LiveDeviceInfoSets()
{
    std::lock_guard<std::mutex> lock(g_lock);
    return g_sets.size();
}

} // namespace sim
