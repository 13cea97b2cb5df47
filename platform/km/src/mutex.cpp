// Kernel mutexes over the dispatcher. A mutex records its
// owner and depth; a release that frees it hands it to the longest waiter
// at once, so no third thread can slip in between.
#include "dispatcher.h"
#include "km_state.h"
#include "thread_state.h"

#include <sim/machine.h>
#include <sim/verifier.h>

#include <cstdio>
#include <set>

namespace {

constexpr UCHAR kMutexSize = sizeof(KMUTEX) / sizeof(LONG);

// Mutexes owned now, for the end-of-test check; under the dispatcher lock.
std::set<const KMUTEX*>& OwnedMutexes()
{
    static std::set<const KMUTEX*> owned;
    return owned;
}

KMUTEX* MutexOf(DISPATCHER_HEADER* header)
{
    return CONTAINING_RECORD(header, KMUTEX, Header);
}

struct _KTHREAD* OwnerToken(const km::ThreadState* thread)
{
    return reinterpret_cast<struct _KTHREAD*>(const_cast<km::ThreadState*>(thread));
}

void TakeOwnership(KMUTEX* mutex, const km::ThreadState* thread)
{
    mutex->Header.SignalState = 0;
    mutex->OwnerThread = OwnerToken(thread);
    OwnedMutexes().insert(mutex);
}

bool IsMutex(const KMUTEX* mutex)
{
    return mutex->Header.Type == km::kMutantObject && mutex->Header.Size == kMutexSize;
}

void ResetMutexes()
{
    std::lock_guard<std::mutex> lock(km::g_dispatcherLock);
    OwnedMutexes().clear();
}

void CollectMutexProblems(std::vector<std::string>& problems)
{
    std::lock_guard<std::mutex> lock(km::g_dispatcherLock);
    for (const KMUTEX* mutex : OwnedMutexes()) {
        char line[96];
        std::snprintf(line, sizeof line, "mutex %p is still owned",
                      static_cast<const void*>(mutex));
        problems.push_back(line);
    }
}

const bool g_mutexPartAdded =
    (sim::AddMachinePart({"mutexes", sim::MachineLayer::Km, &ResetMutexes, &CollectMutexProblems}),
     true);

} // namespace

namespace km {

bool TryAcquireMutex(DISPATCHER_HEADER* header, const ThreadState* thread)
{
    KMUTEX* mutex = MutexOf(header);
    if (header->SignalState > 0) {
        TakeOwnership(mutex, thread);
        return true;
    }
    if (mutex->OwnerThread == OwnerToken(thread)) {
        --header->SignalState;
        return true;
    }
    return false;
}

} // namespace km

VOID NTAPI KeInitializeMutex(PRKMUTEX Mutex, ULONG Level)
{
    UNREFERENCED_PARAMETER(Level);
    km::InitializeHeader(Mutex->Header, km::kMutantObject, kMutexSize, true);
    Mutex->MutantListEntry.Flink = &Mutex->MutantListEntry;
    Mutex->MutantListEntry.Blink = &Mutex->MutantListEntry;
    Mutex->OwnerThread = nullptr;
    Mutex->Abandoned = FALSE;
    Mutex->ApcDisable = 1;
}

LONG NTAPI KeReadStateMutex(PRKMUTEX Mutex)
{
    if (Mutex == nullptr || !IsMutex(Mutex)) {
        sim::ReportViolation(sim::Rule::ObjectNotInitialized, "KeReadStateMutex",
                             "%p is not an initialised mutex", static_cast<void*>(Mutex));
    }
    std::lock_guard<std::mutex> lock(km::g_dispatcherLock);
    return Mutex->Header.SignalState;
}

LONG NTAPI KeReleaseMutex(PRKMUTEX Mutex, BOOLEAN Wait)
{
    const KIRQL irql = km::ThisThread().irql;
    const KIRQL highest = Wait ? APC_LEVEL : DISPATCH_LEVEL;
    if (irql > highest) {
        sim::ReportViolation(sim::Rule::EventIrql, "KeReleaseMutex",
                             "called at %s, allowed up to %s", km::IrqlName(irql),
                             km::IrqlName(highest));
    }
    if (Mutex == nullptr || !IsMutex(Mutex)) {
        sim::ReportViolation(sim::Rule::ObjectNotInitialized, "KeReleaseMutex",
                             "%p is not an initialised mutex", static_cast<void*>(Mutex));
    }

    const km::ThreadState* thread = &km::ThisThread();
    std::lock_guard<std::mutex> lock(km::g_dispatcherLock);
    if (Mutex->Header.SignalState > 0 || Mutex->OwnerThread != OwnerToken(thread)) {
        sim::ReportViolation(
            sim::Rule::MutexNotOwner, "KeReleaseMutex", "mutex %p is %s", static_cast<void*>(Mutex),
            Mutex->Header.SignalState > 0 ? "not owned" : "owned by another thread");
    }
    const LONG previous = Mutex->Header.SignalState;
    if (++Mutex->Header.SignalState < 1) {
        return previous;
    }
    Mutex->OwnerThread = nullptr;
    OwnedMutexes().erase(Mutex);
    if (const km::ThreadState* next = km::SatisfyFirstWaiter(&Mutex->Header)) {
        TakeOwnership(Mutex, next);
    }
    return previous;
}
