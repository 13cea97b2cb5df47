// Injected failures of the kernel's registry calls.
#include "registry_access.h"

#include <sim/machine.h>
#include <sim/verifier.h>

#include <mutex>

namespace {

constexpr size_t kCalls = static_cast<size_t>(sim::RegistryCall::OpenDeviceRegistryKey) + 1;

struct CallFaults
{
    NTSTATUS always = STATUS_SUCCESS; // STATUS_SUCCESS: none
    uint64_t calls = 0;
    uint64_t failAtCall = 0; // 0: none
    NTSTATUS failAtCallStatus = STATUS_SUCCESS;
};

struct Faults
{
    std::mutex lock;
    CallFaults calls[kCalls];
    uint64_t injected = 0;
};

Faults& TheFaults()
{
    static Faults faults;
    return faults;
}

void CheckFailureStatus(const char* call, NTSTATUS status)
{
    if (NT_SUCCESS(status)) {
        sim::ReportViolation(sim::Rule::SimulationMisuse, call,
                             "0x%08X is no failure status to inject",
                             static_cast<unsigned>(status));
    }
}

void ResetFaults()
{
    Faults& faults = TheFaults();
    std::lock_guard<std::mutex> lock(faults.lock);
    for (CallFaults& call : faults.calls) {
        call = CallFaults{};
    }
    faults.injected = 0;
}

const bool g_faultPartAdded =
    (sim::AddMachinePart({"registry faults", sim::MachineLayer::Km, &ResetFaults, nullptr}), true);

} // namespace

namespace km {

NTSTATUS InjectedRegistryFailure(sim::RegistryCall call)
{
    Faults& faults = TheFaults();
    std::lock_guard<std::mutex> lock(faults.lock);
    CallFaults& entry = faults.calls[static_cast<size_t>(call)];
    ++entry.calls;
    NTSTATUS status = entry.always;
    if (entry.failAtCall != 0 && entry.calls == entry.failAtCall) {
        status = entry.failAtCallStatus;
        entry.failAtCall = 0;
    }
    if (!NT_SUCCESS(status)) {
        ++faults.injected;
    }
    return status;
}

} // namespace km

namespace sim {

void FailRegistryCalls(RegistryCall call, NTSTATUS status)
{
    CheckFailureStatus("sim::FailRegistryCalls", status);
    Faults& faults = TheFaults();
    std::lock_guard<std::mutex> lock(faults.lock);
    faults.calls[static_cast<size_t>(call)].always = status;
}

void FailNthRegistryCall(RegistryCall call, uint64_t n, NTSTATUS status)
{
    CheckFailureStatus("sim::FailNthRegistryCall", status);
    if (n == 0) {
        ReportViolation(Rule::SimulationMisuse, "sim::FailNthRegistryCall", "n counts from 1");
    }
    Faults& faults = TheFaults();
    std::lock_guard<std::mutex> lock(faults.lock);
    CallFaults& entry = faults.calls[static_cast<size_t>(call)];
    entry.failAtCall = entry.calls + n;
    entry.failAtCallStatus = status;
}

void ClearRegistryFaults()
{
    Faults& faults = TheFaults();
    std::lock_guard<std::mutex> lock(faults.lock);
    for (CallFaults& call : faults.calls) {
        call.always = STATUS_SUCCESS;
        call.failAtCall = 0;
    }
}

uint64_t InjectedRegistryFailures()
{
    Faults& faults = TheFaults();
    std::lock_guard<std::mutex> lock(faults.lock);
    return faults.injected;
}

} // namespace sim
