// Remove locks with the documented semantics: the count starts at one for
// the lock itself; acquiring after IoReleaseRemoveLockAndWait fails with
// STATUS_DELETE_PENDING; the wait ends once every acquisition is released.
// The stand-in tracks each acquisition's tag, as the checked build does.
#include "pnp_state.h"

#include <sim/pool.h>
#include <sim/verifier.h>

#include <cstdio>
#include <map>

namespace {

struct LockRecord
{
    std::multimap<PVOID, std::string> held; // tag -> where it was acquired
    bool waited = false;
};

std::mutex g_lockRecordsLock;
std::map<const IO_REMOVE_LOCK*, LockRecord> g_locks;

LockRecord& RecordLocked(const char* call, PIO_REMOVE_LOCK lock)
{
    auto found = g_locks.find(lock);
    if (found == g_locks.end()) {
        sim::ReportViolation(sim::Rule::ObjectNotInitialized, call,
                             "remove lock %p was never initialised", static_cast<void*>(lock));
    }
    return found->second;
}

// Drops the acquisition of `tag`; stops when there is none.
void ReleaseTagLocked(const char* call, PIO_REMOVE_LOCK lock, PVOID tag)
{
    LockRecord& record = RecordLocked(call, lock);
    auto held = record.held.find(tag);
    if (held == record.held.end()) {
        sim::ReportViolation(sim::Rule::RemoveLockReleasedWithoutAcquire, call,
                             "remove lock %p is released with tag %p, which holds no "
                             "acquisition",
                             static_cast<void*>(lock), tag);
    }
    record.held.erase(held);
}

void Decrement(PIO_REMOVE_LOCK lock)
{
    if (InterlockedDecrement(&lock->Common.IoCount) == 0) {
        KeSetEvent(&lock->Common.RemoveEvent, IO_NO_INCREMENT, FALSE);
    }
}

} // namespace

namespace km {

void ResetRemoveLocks()
{
    std::lock_guard<std::mutex> guard(g_lockRecordsLock);
    g_locks.clear();
}

void CollectRemoveLockProblems(std::vector<std::string>& problems)
{
    const std::vector<sim::PoolAllocation> live = sim::OutstandingAllocations();
    auto inLiveBlock = [&live](const void* lock) {
        for (const sim::PoolAllocation& block : live) {
            const char* start = static_cast<const char*>(block.address);
            if (lock >= block.address && static_cast<const char*>(lock) < start + block.size) {
                return true;
            }
        }
        return false;
    };
    std::lock_guard<std::mutex> guard(g_lockRecordsLock);
    for (const auto& [lock, record] : g_locks) {
        // A lock in freed memory went with its device.
        if (record.held.empty() || !inLiveBlock(lock)) {
            continue;
        }
        char line[160];
        std::snprintf(line, sizeof line, "remove lock %p is held %zu time(s), first from %s",
                      static_cast<const void*>(lock), record.held.size(),
                      record.held.begin()->second.c_str());
        problems.push_back(line);
    }
}

} // namespace km

VOID NTAPI IoInitializeRemoveLockEx(PIO_REMOVE_LOCK Lock, ULONG AllocateTag,
                                    ULONG MaxLockedMinutes, ULONG HighWatermark,
                                    ULONG RemlockSize)
{
    UNREFERENCED_PARAMETER(AllocateTag);
    UNREFERENCED_PARAMETER(MaxLockedMinutes);
    UNREFERENCED_PARAMETER(HighWatermark);
    km::CheckIrqlAtMost("IoInitializeRemoveLockEx", PASSIVE_LEVEL);
    if (RemlockSize != sizeof(IO_REMOVE_LOCK)) {
        sim::ReportViolation(sim::Rule::SimulationMisuse, "IoInitializeRemoveLockEx",
                             "RemlockSize %u is not sizeof(IO_REMOVE_LOCK)", RemlockSize);
    }
    RtlZeroMemory(Lock, sizeof *Lock);
    Lock->Common.IoCount = 1;
    KeInitializeEvent(&Lock->Common.RemoveEvent, NotificationEvent, FALSE);
    std::lock_guard<std::mutex> guard(g_lockRecordsLock);
    g_locks[Lock] = LockRecord{};
}

NTSTATUS NTAPI IoAcquireRemoveLockEx(PIO_REMOVE_LOCK RemoveLock, PVOID Tag, PCSTR File,
                                     ULONG Line, ULONG RemlockSize)
{
    UNREFERENCED_PARAMETER(RemlockSize);
    km::CheckIrqlAtMost("IoAcquireRemoveLockEx", DISPATCH_LEVEL);
    {
        std::lock_guard<std::mutex> guard(g_lockRecordsLock);
        RecordLocked("IoAcquireRemoveLockEx", RemoveLock);
    }
    InterlockedIncrement(&RemoveLock->Common.IoCount);
    if (RemoveLock->Common.Removed) {
        Decrement(RemoveLock);
        return STATUS_DELETE_PENDING;
    }
    std::lock_guard<std::mutex> guard(g_lockRecordsLock);
    RecordLocked("IoAcquireRemoveLockEx", RemoveLock)
        .held.emplace(Tag, std::string(File) + ":" + std::to_string(Line));
    return STATUS_SUCCESS;
}

VOID NTAPI IoReleaseRemoveLockEx(PIO_REMOVE_LOCK RemoveLock, PVOID Tag, ULONG RemlockSize)
{
    UNREFERENCED_PARAMETER(RemlockSize);
    km::CheckIrqlAtMost("IoReleaseRemoveLockEx", DISPATCH_LEVEL);
    {
        std::lock_guard<std::mutex> guard(g_lockRecordsLock);
        ReleaseTagLocked("IoReleaseRemoveLockEx", RemoveLock, Tag);
    }
    Decrement(RemoveLock);
}

VOID NTAPI IoReleaseRemoveLockAndWaitEx(PIO_REMOVE_LOCK RemoveLock, PVOID Tag,
                                        ULONG RemlockSize)
{
    UNREFERENCED_PARAMETER(RemlockSize);
    km::CheckIrqlAtMost("IoReleaseRemoveLockAndWaitEx", PASSIVE_LEVEL);
    {
        std::lock_guard<std::mutex> guard(g_lockRecordsLock);
        LockRecord& record = RecordLocked("IoReleaseRemoveLockAndWaitEx", RemoveLock);
        if (record.waited) {
            sim::ReportViolation(sim::Rule::RemoveLockReleasedAndWaitedTwice,
                                 "IoReleaseRemoveLockAndWaitEx",
                                 "remove lock %p was released and waited for before",
                                 static_cast<void*>(RemoveLock));
        }
        ReleaseTagLocked("IoReleaseRemoveLockAndWaitEx", RemoveLock, Tag);
        record.waited = true;
    }
    RemoveLock->Common.Removed = TRUE;
    KeMemoryBarrier();
    Decrement(RemoveLock); // the caller's acquisition
    Decrement(RemoveLock); // the lock's own count
    KeWaitForSingleObject(&RemoveLock->Common.RemoveEvent, Executive, KernelMode, FALSE, nullptr);
}
