// The handle tables and ZwClose. A handle still open in the System
// process's table when a test ends is a problem of the test, as a leaked
// handle keeps its object alive; a user process's handles close when it
// exits.
#include "handle_table.h"

#include "km_state.h"
#include "object_table.h"
#include "process_state.h"
#include "thread_state.h"

#include <sim/handles.h>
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

using Table = std::map<ULONG_PTR, Entry>;

struct HandleTables
{
    std::mutex lock;
    std::map<PEPROCESS, Table> tables;
    ULONG_PTR nextSerial = 1;
};

HandleTables& TheTables()
{
    static HandleTables tables;
    return tables;
}

PEPROCESS TableOwnerOf(ULONG_PTR value)
{
    return (value & kKernelHandleBit) != 0 ? km::SystemProcess() : km::CurrentProcess();
}

// True for a value this machine run has handed out (and maybe closed since).
bool WasHandedOut(const HandleTables& tables, ULONG_PTR value)
{
    const ULONG_PTR serial = (value & ~kKernelHandleBit) / kHandleStep;
    return value % kHandleStep == 0 && serial >= 1 && serial < tables.nextSerial;
}

// Called with the lock held; null when the handle's table does not hold it.
Entry* FindLocked(HandleTables& tables, ULONG_PTR value)
{
    auto table = tables.tables.find(TableOwnerOf(value));
    if (table == tables.tables.end()) {
        return nullptr;
    }
    auto entry = table->second.find(value);
    return entry == table->second.end() ? nullptr : &entry->second;
}

// Called with the lock held.
Entry& FindOrStop(HandleTables& tables, const char* call, HANDLE handle)
{
    const auto value = reinterpret_cast<ULONG_PTR>(handle);
    if (Entry* entry = FindLocked(tables, value)) {
        return *entry;
    }
    if (WasHandedOut(tables, value)) {
        sim::ReportViolation(sim::Rule::InvalidHandle, call,
                             "handle %p was already closed (or is another process's)", handle);
    }
    sim::ReportViolation(sim::Rule::InvalidHandle, call, "handle %p was never opened", handle);
}

// Empties the process's table (and forgets it when `forget`), handing its
// handles to the caller to drop outside the lock.
Table TakeTable(PEPROCESS process, bool forget)
{
    HandleTables& tables = TheTables();
    Table taken;
    std::lock_guard<std::mutex> lock(tables.lock);
    auto table = tables.tables.find(process);
    if (table != tables.tables.end()) {
        taken.swap(table->second);
        if (forget) {
            tables.tables.erase(table);
        }
    }
    return taken;
}

std::string Line(ULONG_PTR value, const Entry& entry)
{
    char prefix[64];
    std::snprintf(prefix, sizeof prefix, "handle 0x%lx (", value);
    return prefix + entry.object->Describe() + ", opened by " + entry.openedBy + ")";
}

} // namespace

namespace km {

void ResetHandles()
{
    HandleTables& tables = TheTables();
    std::map<PEPROCESS, Table> dropped;
    {
        std::lock_guard<std::mutex> lock(tables.lock);
        dropped.swap(tables.tables);
        tables.nextSerial = 1;
    }
    // The objects go outside the lock: dropping one may call into a lower layer.
}

void CollectHandleProblems(std::vector<std::string>& problems)
{
    HandleTables& tables = TheTables();
    std::lock_guard<std::mutex> lock(tables.lock);
    auto system = tables.tables.find(km::SystemProcess());
    if (system == tables.tables.end()) {
        return;
    }
    for (const auto& [value, entry] : system->second) {
        problems.push_back(Line(value, entry) + " is still open");
    }
}

void RequirePassiveLevel(const char* call)
{
    const KIRQL irql = ThisThread().irql;
    if (irql != PASSIVE_LEVEL) {
        sim::ReportViolation(sim::Rule::CallAbovePassiveLevel, call,
                             "called at %s, allowed only at PASSIVE_LEVEL", IrqlName(irql));
    }
}

bool IsKernelHandle(HANDLE handle)
{
    return (reinterpret_cast<ULONG_PTR>(handle) & kKernelHandleBit) != 0;
}

HANDLE InsertHandle(std::shared_ptr<HandleObject> object, bool kernelHandle, const char* openedBy)
{
    HandleTables& tables = TheTables();
    std::lock_guard<std::mutex> lock(tables.lock);
    const ULONG_PTR value =
        tables.nextSerial++ * kHandleStep | (kernelHandle ? kKernelHandleBit : 0);
    tables.tables[TableOwnerOf(value)][value] = Entry{std::move(object), openedBy};
    return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<HandleObject> ReferenceHandle(const char* call, HANDLE handle)
{
    HandleTables& tables = TheTables();
    std::lock_guard<std::mutex> lock(tables.lock);
    return FindOrStop(tables, call, handle).object;
}

std::shared_ptr<HandleObject> FindHandle(HANDLE handle)
{
    HandleTables& tables = TheTables();
    std::lock_guard<std::mutex> lock(tables.lock);
    Entry* entry = FindLocked(tables, reinterpret_cast<ULONG_PTR>(handle));
    return entry != nullptr ? entry->object : nullptr;
}

bool RemoveHandle(HANDLE handle)
{
    HandleTables& tables = TheTables();
    std::shared_ptr<HandleObject> object;
    {
        std::lock_guard<std::mutex> lock(tables.lock);
        const auto value = reinterpret_cast<ULONG_PTR>(handle);
        auto table = tables.tables.find(TableOwnerOf(value));
        if (table == tables.tables.end()) {
            return false;
        }
        auto entry = table->second.find(value);
        if (entry == table->second.end()) {
            return false;
        }
        object = std::move(entry->second.object);
        table->second.erase(entry);
    }
    return true;
}

void CloseAllHandlesOf(PEPROCESS process)
{
    // In handle order, each object dropped outside the lock, as a closing
    // process closes them one by one.
    for (auto& [value, entry] : TakeTable(process, false)) {
        entry.object.reset();
    }
}

SIZE_T HandleCountOf(PEPROCESS process)
{
    HandleTables& tables = TheTables();
    std::lock_guard<std::mutex> lock(tables.lock);
    auto table = tables.tables.find(process);
    return table == tables.tables.end() ? 0 : table->second.size();
}

void DropProcessTable(PEPROCESS process)
{
    TakeTable(process, true);
}

} // namespace km

NTSTATUS NTAPI ZwClose(HANDLE Handle)
{
    km::RequirePassiveLevel("ZwClose");
    if (!km::RemoveHandle(Handle)) {
        HandleTables& tables = TheTables();
        std::lock_guard<std::mutex> lock(tables.lock);
        FindOrStop(tables, "ZwClose", Handle);
    }
    return STATUS_SUCCESS;
}

namespace sim {

std::vector<std::string> OpenHandles()
{
    HandleTables& tables = TheTables();
    std::lock_guard<std::mutex> lock(tables.lock);
    std::vector<std::string> lines;
    for (const auto& [process, table] : tables.tables) {
        for (const auto& [value, entry] : table) {
            lines.push_back(Line(value, entry));
        }
    }
    return lines;
}

} // namespace sim
