// The FDO's remove lock: a count of the requests inside the FDO, and the
// flag that turns new ones away once removal has begun.

#include "USBdrv/device/DrvFdoExtension.h"

namespace {

void CountDown(DrvRemoveLock* lock)
{
    const LONG count = InterlockedDecrement(&lock->count);
    if (count == 0) {
        KeSetEvent(&lock->event, IO_NO_INCREMENT, FALSE);
    }
    if (count == InterlockedCompareExchange(&lock->drainTarget, 0, 0)) {
        KeSetEvent(&lock->drained, IO_NO_INCREMENT, FALSE);
    }
}

} // namespace

void RemoveLockInitialize(DrvRemoveLock* lock)
{
    lock->count = 1;
    lock->removing = 0;
    KeInitializeEvent(&lock->event, NotificationEvent, FALSE);
    lock->drainTarget = 0;
    KeInitializeEvent(&lock->drained, NotificationEvent, FALSE);
}

NTSTATUS RemoveLockAcquire(DrvRemoveLock* lock)
{
    InterlockedIncrement(&lock->count);
    if (*static_cast<volatile uint8_t*>(&lock->removing) != 0) {
        CountDown(lock);
        return STATUS_DELETE_PENDING;
    }
    return STATUS_SUCCESS;
}

void RemoveLockRelease(DrvRemoveLock* lock)
{
    CountDown(lock);
}

void RemoveLockReleaseAndWait(DrvRemoveLock* lock)
{
    *static_cast<volatile uint8_t*>(&lock->removing) = 1;
    CountDown(lock);
    CountDown(lock);
    KeWaitForSingleObject(&lock->event, Executive, KernelMode, FALSE, nullptr);
}

void RemoveLockWaitForOthers(DrvRemoveLock* lock, LONG held)
{
    // The initial count stays with the lock.
    const LONG target = held + 1;
    InterlockedExchange(&lock->drainTarget, target);
    KeClearEvent(&lock->drained);
    // Read after the event was cleared, so a release to the target between
    // the two is not lost.
    if (InterlockedCompareExchange(&lock->count, 0, 0) > target) {
        KeWaitForSingleObject(&lock->drained, Executive, KernelMode, FALSE, nullptr);
    }
    InterlockedExchange(&lock->drainTarget, 0);
}
