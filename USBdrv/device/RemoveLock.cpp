// The FDO's remove lock: a count of the requests inside the FDO, and the
// flag that turns new ones away once removal has begun.

#include "USBdrv/device/DrvFdoExtension.h"

namespace {

void CountDown(DrvRemoveLock* lock)
{
    if (InterlockedDecrement(&lock->count) == 0) {
        KeSetEvent(&lock->event, IO_NO_INCREMENT, FALSE);
    }
}

} // namespace

void RemoveLockInitialize(DrvRemoveLock* lock)
{
    lock->count = 1;
    lock->removing = 0;
    KeInitializeEvent(&lock->event, NotificationEvent, FALSE);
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
