// The kernel handle table and ZwClose. A handle still open when a test ends
// is a problem of the test, as a leaked handle keeps its object alive.
#include "handle_table.h"

#include "km_state.h"
#include "thread_state.h"

#include <sim/handles.h>
#include <sim/machine.h>
#include <sim/verifier.h>

#include <cstdio>
#include <map>
#include <mutex>

namespace {

constexpr ULONG_PTR kKernelHandleBit = 1ul << 63;
// Handle values are multiples of four, as on Windows.
constexpr ULONG_PTR kHandleStep = 4;

struct Entry
{
    std::shared_ptr<km::HandleObject> object;
    const char* openedBy;
};

struct HandleTable
{
    std::mutex lock;
    std::map<ULONG_PTR, Entry> open;
    ULONG_PTR nextSerial = 1;
};

HandleTable& TheTable()
{
    static HandleTable table;
    return table;
}

// True for a value this machine run has handed out (and maybe closed since).
bool WasHandedOut(const HandleTable& table, ULONG_PTR value)
{
    const ULONG_PTR serial = (value & ~kKernelHandleBit) / kHandleStep;
    return value % kHandleStep == 0 && serial >= 1 && serial < table.nextSerial;
}

// Called with the table's lock held.
std::map<ULONG_PTR, Entry>::iterator FindOrStop(HandleTable& table, const char* call, HANDLE handle)
{
    const auto value = reinterpret_cast<ULONG_PTR>(handle);
    auto entry = table.open.find(value);
    if (entry != table.open.end()) {
        return entry;
    }
    if (WasHandedOut(table, value)) {
        sim::ReportViolation(sim::Rule::InvalidHandle, call, "handle %p was already closed",
                             handle);
    }
    sim::ReportViolation(sim::Rule::InvalidHandle, call, "handle %p was never opened", handle);
}

std::string Line(ULONG_PTR value, const Entry& entry)
{
    char prefix[64];
    std::snprintf(prefix, sizeof prefix, "handle 0x%lx (", value);
    return prefix + entry.object->Describe() + ", opened by " + entry.openedBy + ")";
}

void ResetHandles()
{
    HandleTable& table = TheTable();
    std::map<ULONG_PTR, Entry> dropped;
    {
        std::lock_guard<std::mutex> lock(table.lock);
        dropped.swap(table.open);
        table.nextSerial = 1;
    }
    // The objects go outside the lock: dropping one may call into a lower layer.
}

void CollectHandleProblems(std::vector<std::string>& problems)
{
    HandleTable& table = TheTable();
    std::lock_guard<std::mutex> lock(table.lock);
    for (const auto& [value, entry] : table.open) {
        problems.push_back(Line(value, entry) + " is still open");
    }
}

const bool g_handlePartAdded =
    (sim::AddMachinePart({"handles", sim::MachineLayer::Km, &ResetHandles, &CollectHandleProblems}),
     true);

} // namespace

namespace km {

void RequirePassiveLevel(const char* call)
{
    const KIRQL irql = ThisThread().irql;
    if (irql != PASSIVE_LEVEL) {
        sim::ReportViolation(sim::Rule::CallAbovePassiveLevel, call,
                             "called at %s, allowed only at PASSIVE_LEVEL", IrqlName(irql));
    }
}

HANDLE InsertHandle(std::shared_ptr<HandleObject> object, bool kernelHandle, const char* openedBy)
{
    HandleTable& table = TheTable();
    std::lock_guard<std::mutex> lock(table.lock);
    const ULONG_PTR value =
        table.nextSerial++ * kHandleStep | (kernelHandle ? kKernelHandleBit : 0);
    table.open[value] = Entry{std::move(object), openedBy};
    return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<HandleObject> ReferenceHandle(const char* call, HANDLE handle)
{
    HandleTable& table = TheTable();
    std::lock_guard<std::mutex> lock(table.lock);
    return FindOrStop(table, call, handle)->second.object;
}

std::shared_ptr<HandleObject> LookupHandle(HANDLE handle)
{
    HandleTable& table = TheTable();
    std::lock_guard<std::mutex> lock(table.lock);
    auto entry = table.open.find(reinterpret_cast<ULONG_PTR>(handle));
    return entry == table.open.end() ? nullptr : entry->second.object;
}

} // namespace km

NTSTATUS NTAPI ZwClose(HANDLE Handle)
{
    km::RequirePassiveLevel("ZwClose");
    HandleTable& table = TheTable();
    std::shared_ptr<km::HandleObject> object;
    {
        std::lock_guard<std::mutex> lock(table.lock);
        auto entry = FindOrStop(table, "ZwClose", Handle);
        object = std::move(entry->second.object);
        table.open.erase(entry);
    }
    return STATUS_SUCCESS;
}

namespace sim {

std::vector<std::string> OpenHandles()
{
    HandleTable& table = TheTable();
    std::lock_guard<std::mutex> lock(table.lock);
    std::vector<std::string> lines;
    for (const auto& [value, entry] : table.open) {
        lines.push_back(Line(value, entry));
    }
    return lines;
}

} // namespace sim
