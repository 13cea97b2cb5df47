#pragma once
// The function device object's extension and its remove lock: what the
// control protocol and the device object reach through the FDO. The PnP
// handlers own the record; the control dispatch reads `flags`, `pnpState`
// and `drvDevice` under the remove lock.

#include <stdint.h>

#include <wdm.h>

#include <km_atomics.h>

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

constexpr uint32_t DRV_MAX_CHILDREN = 16;

struct DrvRemoveLock
{
    volatile LONG count; // 1 when initialised
    uint8_t removing;
    KEVENT event; // notification, signalled when count reaches 0
    // A stop waits here until the holders other than itself have left.
    volatile LONG drainTarget;
    KEVENT drained;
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
    uint32_t devicePowerState; // D0 = 1 .. D3 = 4
    uint32_t systemPowerState; // working = 1
    DEVICE_CAPABILITIES capabilities;
    PDEVICE_OBJECT children[DRV_MAX_CHILDREN];
    uint32_t childCount;
    volatile LONG interfaceRefs; // references to AUDIO_BUS_INTERFACE
    UNICODE_STRING interfaceName;
    CDrvDevice* drvDevice;
    // The device-stop step ran for drvDevice (at surprise removal, which
    // keeps the object for the audio driver until REMOVE_DEVICE).
    uint32_t drvDeviceStopped;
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
// Waits until only the caller's `held` acquisitions remain; new requests
// may still enter and leave.
_IRQL_requires_(PASSIVE_LEVEL)
void RemoveLockWaitForOthers(DrvRemoveLock* lock, LONG held);

// The PnP handlers write the state while control and bus requests read it
// on other threads; both go through these.
inline uint32_t DrvPnpState(const DrvFdoExtension* extension)
{
    return ReadAcquireU32(&extension->pnpState);
}

inline void SetDrvPnpState(DrvFdoExtension* extension, uint32_t state)
{
    WriteReleaseU32(&extension->pnpState, state);
}
