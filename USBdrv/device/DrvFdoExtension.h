#pragma once
// The function device object's extension and its remove lock: what the
// control protocol and the device object reach through the FDO. The PnP
// handlers own the record; the control dispatch reads `flags`, `pnpState`
// and `drvDevice` under the remove lock.

#include <stdint.h>

#include <wdm.h>

struct CDrvDevice;
struct DrvStatusStore;

// Set in the child device's extension, clear in the FDO's.
constexpr uint32_t DRV_EXTENSION_CHILD = 0x1;

constexpr uint32_t DRVPNP_STOPPED = 0;
constexpr uint32_t DRVPNP_STARTED = 1;
constexpr uint32_t DRVPNP_STOP_PENDING = 2;
constexpr uint32_t DRVPNP_REMOVE_PENDING = 3;
constexpr uint32_t DRVPNP_SURPRISE_REMOVED = 4;
constexpr uint32_t DRVPNP_REMOVED = 5;

struct DrvRemoveLock
{
    volatile LONG count; // 1 when initialised
    uint8_t removing;
    KEVENT event; // notification, signalled when count reaches 0
};

struct DrvFdoExtension
{
    uint32_t flags;
    PDEVICE_OBJECT deviceObject;
    PDEVICE_OBJECT lowerDevice;
    PDEVICE_OBJECT physicalDevice;
    PDRIVER_OBJECT driverObject;
    DrvRemoveLock removeLock;
    uint32_t pnpState;
    uint32_t previousPnpState;
    CDrvDevice* drvDevice;
    // The status block and its mappings, from AddDevice to REMOVE_DEVICE:
    // a client's view of it outlives every stop and start of the device.
    DrvStatusStore* statusStore;
};

_IRQL_requires_max_(DISPATCH_LEVEL)
void RemoveLockInitialize(DrvRemoveLock* lock);
_IRQL_requires_max_(DISPATCH_LEVEL)
NTSTATUS RemoveLockAcquire(DrvRemoveLock* lock);
_IRQL_requires_max_(DISPATCH_LEVEL)
void RemoveLockRelease(DrvRemoveLock* lock);
// No request enters after this; waits until every holder has left.
_IRQL_requires_(PASSIVE_LEVEL)
void RemoveLockReleaseAndWait(DrvRemoveLock* lock);
