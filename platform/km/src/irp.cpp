// IRP allocation, initialisation, reuse and freeing, and the records that
// follow each IRP from allocation to free.
#include "irp_registry.h"

#include <sim/verifier.h>

#include <algorithm>
#include <cstdio>
#include <unordered_map>

namespace km {

std::mutex g_irpLock;

namespace {

std::unordered_map<const IRP*, IrpRecord> g_irps;
uint64_t g_nextSerial = 1;
uint64_t g_allocated = 0;
uint64_t g_completions = 0;

const char* StateName(sim::IrpState state)
{
    switch (state) {
    case sim::IrpState::NotSent: return "not sent";
    case sim::IrpState::InDriver: return "in a driver";
    case sim::IrpState::Completing: return "completing";
    case sim::IrpState::Reclaimed: return "reclaimed by a completion routine";
    case sim::IrpState::Completed: return "completed";
    }
    return "?";
}

UCHAR CurrentMajorFunction(const IRP* irp)
{
    if (irp->CurrentLocation > irp->StackCount) {
        return 0xFF; // no current location yet
    }
    return irp->Tail.Overlay.CurrentStackLocation->MajorFunction;
}

// The layout IoInitializeIrp gives: stack locations behind the IRP, the
// current location above the last.
void Initialize(PIRP irp, USHORT packetSize, CCHAR stackSize)
{
    RtlZeroMemory(irp, packetSize);
    irp->Type = IO_TYPE_IRP;
    irp->Size = packetSize;
    irp->StackCount = stackSize;
    irp->CurrentLocation = static_cast<CHAR>(stackSize + 1);
    irp->Tail.Overlay.CurrentStackLocation =
        reinterpret_cast<PIO_STACK_LOCATION>(irp + 1) + stackSize;
    irp->ThreadListEntry.Flink = &irp->ThreadListEntry;
    irp->ThreadListEntry.Blink = &irp->ThreadListEntry;
}

void Register(PIRP irp, IrpOrigin origin)
{
    std::lock_guard<std::mutex> lock(g_irpLock);
    IrpRecord& record = g_irps[irp];
    record = IrpRecord{};
    record.serial = g_nextSerial++;
    record.origin = origin;
    if (origin != IrpOrigin::Initialized) {
        ++g_allocated;
    }
}

} // namespace

IrpRecord* FindIrpLocked(const IRP* irp)
{
    auto found = g_irps.find(irp);
    return found == g_irps.end() ? nullptr : &found->second;
}

IrpRecord& CheckIrpLocked(const char* call, const IRP* irp)
{
    IrpRecord* record = FindIrpLocked(irp);
    if (record == nullptr || irp->Type != IO_TYPE_IRP) {
        sim::ReportViolation(sim::Rule::ObjectNotInitialized, call,
                             "%p is not an IRP (never allocated, or freed)",
                             static_cast<const void*>(irp));
    }
    return *record;
}

PIRP AllocateIrp(const char* call, CCHAR stackSize, IrpOrigin origin)
{
    CheckIrqlAtMost(call, DISPATCH_LEVEL);
    if (stackSize < 1) {
        sim::ReportViolation(sim::Rule::IrpNoMoreStackLocations, call,
                             "an IRP with %d stack locations", stackSize);
    }
    const USHORT size = IoSizeOfIrp(stackSize);
    auto* irp = static_cast<PIRP>(ExAllocatePoolWithTag(NonPagedPoolNx, size, kIrpTag));
    if (irp == nullptr) {
        return nullptr;
    }
    Initialize(irp, size, stackSize);
    Register(irp, origin);
    return irp;
}

void DeleteIrp(PIRP irp)
{
    IrpOrigin origin;
    {
        std::lock_guard<std::mutex> lock(g_irpLock);
        origin = FindIrpLocked(irp)->origin;
        g_irps.erase(irp);
    }
    if ((irp->Flags & IRP_DEALLOCATE_BUFFER) != 0 && irp->AssociatedIrp.SystemBuffer != nullptr) {
        ExFreePoolWithTag(irp->AssociatedIrp.SystemBuffer, kSystemBufferTag);
    }
    if (origin != IrpOrigin::Initialized) {
        ExFreePoolWithTag(irp, kIrpTag);
    }
}

void CountIrpCompletion()
{
    std::lock_guard<std::mutex> lock(g_irpLock);
    ++g_completions;
}

void ResetIrps()
{
    ResetCancelSpinLock();
    std::lock_guard<std::mutex> lock(g_irpLock);
    g_irps.clear();
    g_nextSerial = 1;
    g_allocated = 0;
    g_completions = 0;
}

void CollectIrpProblems(std::vector<std::string>& problems)
{
    for (const sim::IrpInfo& info : sim::OutstandingIrps()) {
        char line[160];
        std::snprintf(line, sizeof line, "IRP %p (major function 0x%02x) is %s and not freed",
                      static_cast<const void*>(info.irp), info.majorFunction,
                      StateName(info.state));
        problems.push_back(line);
    }
}

} // namespace km

using km::IrpOrigin;

PIRP NTAPI IoAllocateIrp(CCHAR StackSize, BOOLEAN ChargeQuota)
{
    UNREFERENCED_PARAMETER(ChargeQuota);
    return km::AllocateIrp("IoAllocateIrp", StackSize, IrpOrigin::Allocated);
}

VOID NTAPI IoInitializeIrp(PIRP Irp, USHORT PacketSize, CCHAR StackSize)
{
    km::CheckIrqlAtMost("IoInitializeIrp", DISPATCH_LEVEL);
    IrpOrigin origin = IrpOrigin::Initialized;
    {
        std::lock_guard<std::mutex> lock(km::g_irpLock);
        if (const km::IrpRecord* record = km::FindIrpLocked(Irp)) {
            origin = record->origin; // an allocated IRP stays the driver's to free
        }
    }
    km::Initialize(Irp, PacketSize, StackSize);
    km::Register(Irp, origin);
}

VOID NTAPI IoReuseIrp(PIRP Irp, NTSTATUS Iostatus)
{
    km::CheckIrqlAtMost("IoReuseIrp", DISPATCH_LEVEL);
    {
        std::lock_guard<std::mutex> lock(km::g_irpLock);
        km::IrpRecord& record = km::CheckIrpLocked("IoReuseIrp", Irp);
        if (record.state == sim::IrpState::InDriver || record.state == sim::IrpState::Completing) {
            sim::ReportViolation(sim::Rule::IrpFreedInDriver, "IoReuseIrp",
                                 "IRP %p is reused while %s", static_cast<void*>(Irp),
                                 km::StateName(record.state));
        }
        const IrpOrigin origin = record.origin;
        record = km::IrpRecord{};
        record.serial = km::g_nextSerial++;
        record.origin = origin;
    }
    const UCHAR allocationFlags = Irp->AllocationFlags;
    km::Initialize(Irp, Irp->Size, Irp->StackCount);
    Irp->AllocationFlags = allocationFlags;
    Irp->IoStatus.Status = Iostatus;
}

VOID NTAPI IoFreeIrp(PIRP Irp)
{
    km::CheckIrqlAtMost("IoFreeIrp", DISPATCH_LEVEL);
    {
        std::lock_guard<std::mutex> lock(km::g_irpLock);
        const km::IrpRecord& record = km::CheckIrpLocked("IoFreeIrp", Irp);
        // A completion routine may free the IRP it is completing (and must
        // then return STATUS_MORE_PROCESSING_REQUIRED).
        if (record.state == sim::IrpState::InDriver) {
            sim::ReportViolation(sim::Rule::IrpFreedInDriver, "IoFreeIrp",
                                 "IRP %p is freed while a driver owns it (passed down, not "
                                 "completed back)",
                                 static_cast<void*>(Irp));
        }
        if (record.origin == IrpOrigin::Initialized) {
            sim::ReportViolation(sim::Rule::ObjectNotInitialized, "IoFreeIrp",
                                 "IRP %p lies in the driver's own memory (IoInitializeIrp)",
                                 static_cast<void*>(Irp));
        }
    }
    km::DeleteIrp(Irp);
}

namespace sim {

std::vector<IrpInfo> OutstandingIrps()
{
    std::vector<std::pair<uint64_t, IrpInfo>> found;
    {
        std::lock_guard<std::mutex> lock(km::g_irpLock);
        for (const auto& [irp, record] : km::g_irps) {
            if (record.origin != IrpOrigin::Initialized) {
                found.push_back(
                    {record.serial, IrpInfo{irp, km::CurrentMajorFunction(irp), record.state,
                                            record.origin == IrpOrigin::Built}});
            }
        }
    }
    std::sort(found.begin(), found.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<IrpInfo> irps;
    for (const auto& entry : found) {
        irps.push_back(entry.second);
    }
    return irps;
}

std::optional<IrpState> StateOfIrp(const IRP* irp)
{
    std::lock_guard<std::mutex> lock(km::g_irpLock);
    const km::IrpRecord* record = km::FindIrpLocked(irp);
    if (record == nullptr) {
        return std::nullopt;
    }
    return record->state;
}

uint64_t IrpsAllocated()
{
    std::lock_guard<std::mutex> lock(km::g_irpLock);
    return km::g_allocated;
}

uint64_t IrpCompletions()
{
    std::lock_guard<std::mutex> lock(km::g_irpLock);
    return km::g_completions;
}

} // namespace sim
