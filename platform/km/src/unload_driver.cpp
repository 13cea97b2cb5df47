// ZwUnloadDriver records each request with the service named and answers
// the status a test set; no driver is unloaded here.
#include "io_state.h"
#include "object_table.h"

#include <sim/driver_unload.h>
#include <sim/machine.h>

#include <mutex>

namespace {

std::mutex g_unloadLock;
std::vector<std::wstring> g_requests;
NTSTATUS g_answer = STATUS_SUCCESS;

void ResetUnloads()
{
    std::lock_guard<std::mutex> lock(g_unloadLock);
    g_requests.clear();
    g_answer = STATUS_SUCCESS;
}

const bool g_unloadPartAdded =
    (sim::AddMachinePart({"driver unloads", sim::MachineLayer::Km, &ResetUnloads, nullptr}), true);

} // namespace

NTSTATUS NTAPI ZwUnloadDriver(PUNICODE_STRING DriverServiceName)
{
    km::CheckIrqlAtMost("ZwUnloadDriver", PASSIVE_LEVEL);
    std::lock_guard<std::mutex> lock(g_unloadLock);
    g_requests.emplace_back(DriverServiceName->Buffer, DriverServiceName->Length / sizeof(WCHAR));
    return g_answer;
}

namespace sim {

std::vector<std::wstring> UnloadDriverRequests()
{
    std::lock_guard<std::mutex> lock(g_unloadLock);
    return g_requests;
}

void SetUnloadDriverStatus(NTSTATUS status)
{
    std::lock_guard<std::mutex> lock(g_unloadLock);
    g_answer = status;
}

} // namespace sim
