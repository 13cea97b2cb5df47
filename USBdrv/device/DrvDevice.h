#pragma once
// CDrvDevice: the per-device object between the engine and the outside.
// It owns the engine and its stream memory, uses the FDO's status block,
// and keeps the event objects and the ASIO claim that clients hand in.

#include <stdint.h>

#include <wdm.h>

#include "shared/DrvClientKind.h"
#include "shared/DrvSetBlock.h"
#include "shared/DrvStatus.h"
#include "USBdrv/businterface/BusInterface.h"
#include "USBdrv/device/DrvOwner.h"
#include "USBdrv/device/StatusStore.h"
#include "USBdrv/engine/UsbCommon.h"

constexpr uint32_t DRV_EVENT_SLOTS = 16;

enum class DrvEventSlot : uint32_t
{
    InputLost = 0,  // DRVCMD_PANEL_SET_INPUT_LOST_EVENT
    AsioPeriod = 1, // DRVCMD_ASIO_SET_EVENT
    Unmap = 2,      // DRVCMD_PANEL_SET_UNMAP_EVENT
};

struct CDrvDevice
{
    uint8_t* m_streamMemory;
    uint32_t m_streamMemorySize;

    DrvStatusStore* m_statusStore; // the FDO's; outlives this object
    DrvStatus* m_pDrvStatus;

    // Each slot holds a referenced event or nothing. The completion path
    // sets them under m_eventLock, so an event leaves its slot under the
    // lock before it is dereferenced.
    PKEVENT m_events[DRV_EVENT_SLOTS];
    DrvOwner m_eventOwners[DRV_EVENT_SLOTS];
    KSPIN_LOCK m_eventLock;

    uint32_t m_takenFlag; // read and cleared by DRVCMD_ASIO_TAKE_FLAG; nothing sets it

    DrvBusState m_busState; // the bus interface's MIDI counts, pairs and notifications

    // The handle whose ASIO channels, half-buffers and period event the
    // engine holds; the others' ASIO commands wait until it lets go.
    DrvOwner m_asioOwner;

    // One command at a time changes the claims, slots and mappings.
    KMUTEX m_commandMutex;

    PDEVICE_OBJECT m_pFunctionDevice;
    PDEVICE_OBJECT m_pLowerDevice;
    PKTHREAD m_settingsThread; // referenced while it runs

    CUsbCommon* m_pUsbCommon;

    _IRQL_requires_(PASSIVE_LEVEL)
    NTSTATUS Init(PDEVICE_OBJECT functionDevice, PDEVICE_OBJECT lowerDevice);
    _IRQL_requires_(PASSIVE_LEVEL)
    void Teardown();
};

// The FDO's extension must hold the physical device and the status store
// (made here on the first start when AddDevice has not made it).
_IRQL_requires_(PASSIVE_LEVEL)
CDrvDevice* CreateDrvDevice(PDEVICE_OBJECT functionDevice, PDEVICE_OBJECT lowerDevice);
// Saves the settings block and tells the panel, by its unmap event, to let
// go of the status block; the views themselves stay valid.
_IRQL_requires_(PASSIVE_LEVEL)
void StopDrvDevice(CDrvDevice* device);
_IRQL_requires_(PASSIVE_LEVEL)
void DeleteDrvDevice(CDrvDevice* device);

_IRQL_requires_(PASSIVE_LEVEL)
NTSTATUS MapStatusForPanel(CDrvDevice* device, const DrvOwner& caller, uint32_t mapFlag,
                           uint64_t* token, uint64_t* address);
_IRQL_requires_(PASSIVE_LEVEL)
NTSTATUS MapStatusForAsio(CDrvDevice* device, const DrvOwner& caller, uint32_t mapFlag,
                          uint64_t* token, uint64_t* address);

// DRV_ACTIVE_NONE or the first active kind + 1 when kind or direction is
// negative; otherwise 1 while a channel of (kind, direction) is enabled.
_IRQL_requires_max_(DISPATCH_LEVEL)
uint32_t QueryClientActive(CDrvDevice* device, int32_t kind, int32_t direction);

_IRQL_requires_(DISPATCH_LEVEL)
uint32_t SignalAsioEvent(CDrvDevice* device);
_IRQL_requires_max_(DISPATCH_LEVEL)
void SignalInputLost(CDrvDevice* device);

// Event slots. A non-null object arrives referenced and the slot takes the
// reference; the holder's slot is replaced or emptied, another holder's is
// refused (STATUS_ACCESS_DENIED) and `object` goes back to the caller.
_IRQL_requires_(PASSIVE_LEVEL)
NTSTATUS SetEventSlot(CDrvDevice* device, DrvEventSlot slot, const DrvOwner& caller,
                      PKEVENT object);
_IRQL_requires_(PASSIVE_LEVEL)
bool EventSlotHeldByOther(CDrvDevice* device, DrvEventSlot slot, const DrvOwner& caller);

// The ASIO claim: free, or held by `caller`.
_IRQL_requires_(PASSIVE_LEVEL)
bool AsioClaimAvailable(CDrvDevice* device, const DrvOwner& caller);
_IRQL_requires_(PASSIVE_LEVEL)
void TakeAsioClaim(CDrvDevice* device, const DrvOwner& caller);
// Lets the claim go once its holder has nothing left in the engine.
_IRQL_requires_(PASSIVE_LEVEL)
void SettleAsioClaim(CDrvDevice* device);

// The cleanup of a handle on this device: its event slots and its ASIO
// channels, half-buffers and claim.
_IRQL_requires_(PASSIVE_LEVEL)
void ReleaseDeviceHoldingsOf(CDrvDevice* device, PFILE_OBJECT file);

// Runs `routine` on a system thread and waits until it has ended: registry work
// of a command never runs in the caller's process.
typedef void DRV_SYSTEM_ROUTINE(CDrvDevice* device, void* context);
_IRQL_requires_(PASSIVE_LEVEL)
NTSTATUS RunInSystemContext(CDrvDevice* device, DRV_SYSTEM_ROUTINE* routine, void* context);

// The settings thread: applies the engine's second block in a system thread.
_IRQL_requires_(PASSIVE_LEVEL)
NTSTATUS StartSettingsThread(CDrvDevice* device);
_IRQL_requires_(PASSIVE_LEVEL)
void WaitForSettingsThread(CDrvDevice* device);

// n milliseconds of busy waiting in steps of 100 microseconds.
_IRQL_requires_max_(DISPATCH_LEVEL)
void StallMilliseconds(uint32_t milliseconds);
