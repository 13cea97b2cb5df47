#pragma once
// The status block in memory of its own and its two user mappings, the
// panel's and the ASIO host's. The block is a whole page that holds nothing
// else of the driver; it lives from AddDevice to REMOVE_DEVICE, so a view of
// it stays valid across every stop and start, and only the view's owner (or
// the cleanup of the owner's handle) undoes it.

#include <stdint.h>

#include <wdm.h>

#include "shared/DrvStatus.h"
#include "USBdrv/device/DrvOwner.h"

enum class DrvStatusSlot : uint32_t
{
    Panel = 0,
    Asio = 1,
};
constexpr uint32_t DRV_STATUS_SLOTS = 2;

struct DrvStatusMapping
{
    PMDL mdl;
    void* userAddress;
    uint64_t token;
    DrvOwner owner;
};

struct DrvStatusStore
{
    DrvStatus* status; // at the start of a page of its own
    DrvStatusMapping slots[DRV_STATUS_SLOTS];
    KMUTEX lock; // slot changes, at PASSIVE_LEVEL
};

_IRQL_requires_(PASSIVE_LEVEL)
DrvStatusStore* CreateDrvStatusStore();
// Every view is gone by REMOVE_DEVICE (each went with its handle); one that
// is left is unmapped in its process first.
_IRQL_requires_(PASSIVE_LEVEL)
void DeleteDrvStatusStore(DrvStatusStore* store);

// Map: the slot's owner gets its mapping (a new one, or the one it holds);
// another caller while the slot is held gets STATUS_ACCESS_DENIED; a view
// that cannot be made gets STATUS_INSUFFICIENT_RESOURCES. Unmap: the owner's
// view goes; an empty slot succeeds; another caller gets
// STATUS_ACCESS_DENIED. Token and address are written only on a map.
_IRQL_requires_(PASSIVE_LEVEL)
NTSTATUS MapStatusSlot(DrvStatusStore* store, DrvStatusSlot slot, const DrvOwner& caller,
                       uint32_t mapFlag, uint64_t* token, uint64_t* address);

// The cleanup of a handle: every view the handle's file object holds.
_IRQL_requires_(PASSIVE_LEVEL)
void ReleaseStatusMappingsOf(DrvStatusStore* store, PFILE_OBJECT file);

_IRQL_requires_(PASSIVE_LEVEL)
bool StatusSlotMapped(DrvStatusStore* store, DrvStatusSlot slot);
