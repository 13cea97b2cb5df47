// Bookkeeping of every IRP the I/O manager knows: where it is, who frees it,
// and what the I/O manager must do when it completes.
#pragma once

#include "io_state.h"

#include <sim/io.h>
#include <sim/pool.h>

#include <bitset>
#include <mutex>

namespace km {

enum class IrpOrigin
{
    Allocated,   // IoAllocateIrp: the driver frees it
    Initialized, // IoInitializeIrp on the driver's memory: not ours to free
    Built,       // IoBuild...Request: freed by the I/O manager at completion
};

struct IrpRecord
{
    uint64_t serial;
    IrpOrigin origin;
    sim::IrpState state = sim::IrpState::NotSent;
    uint64_t epoch = 0;   // bumped by every send and completion
    uint64_t resends = 0; // sends of an IRP that had come back
    // Locations whose dispatch routine returned STATUS_PENDING while the IRP
    // was still below them, and the highest location completion has passed.
    std::bitset<128> pendingReturned;
    CHAR completedThrough = 0;
    // While a completion routine runs: the location of its driver, which may
    // complete the IRP again before the routine has returned MORE_PROCESSING.
    CHAR routineLocation = 0;
    // Built IRPs with a system buffer copy this much of it to UserBuffer.
    ULONG copyBackLength = 0;
};

extern std::mutex g_irpLock;

IrpRecord* FindIrpLocked(const IRP* irp);
// Stops the machine unless `irp` is an IRP the I/O manager knows.
IrpRecord& CheckIrpLocked(const char* call, const IRP* irp);

PIRP AllocateIrp(const char* call, CCHAR stackSize, IrpOrigin origin);
// Removes the record and, for IRPs from the pool, frees the memory.
void DeleteIrp(PIRP irp);
void CountIrpCompletion();

constexpr ULONG kIrpTag = sim::PoolTag("Irp ");
constexpr ULONG kSystemBufferTag = sim::PoolTag("IrSb");

} // namespace km
