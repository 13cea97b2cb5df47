// The status block's page and its user mappings, one per slot, each tied to
// the handle and process that made it.

#include "USBdrv/device/StatusStore.h"

#include <caller_memory.h>

#include "USBdrv/PoolTags.h"

namespace {

// Opaque, non-zero, never repeated while the driver is loaded. A pointer-
// sized word is the widest the interlocked calls of both builds share.
PVOID volatile g_lastStatusToken = nullptr;

uint64_t NextStatusToken()
{
    for (;;) {
        PVOID last = g_lastStatusToken;
        PVOID next = reinterpret_cast<PVOID>(reinterpret_cast<ULONG_PTR>(last) + 1);
        if (InterlockedCompareExchangePointer(&g_lastStatusToken, next, last) == last) {
            return reinterpret_cast<ULONG_PTR>(next);
        }
    }
}

struct MapRequest
{
    PMDL mdl;
    void* userAddress;
};

NTSTATUS MapIntoCaller(PVOID context)
{
    auto* request = static_cast<MapRequest*>(context);
    request->userAddress = MmMapLockedPagesSpecifyCache(request->mdl, UserMode, MmCached, nullptr,
                                                        FALSE, NormalPagePriority);
    return request->userAddress != nullptr ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
}

void ReleaseMapping(DrvStatusMapping* mapping)
{
    UnmapUserView(mapping->userAddress, mapping->mdl, mapping->owner.process);
    IoFreeMdl(mapping->mdl);
    ForgetDrvOwner(&mapping->owner);
    *mapping = DrvStatusMapping{};
}

NTSTATUS MapNew(DrvStatusStore* store, DrvStatusMapping* mapping, const DrvOwner& caller)
{
    MapRequest request{IoAllocateMdl(store->status, sizeof(DrvStatus), FALSE, FALSE, nullptr),
                       nullptr};
    if (request.mdl == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    MmBuildMdlForNonPagedPool(request.mdl);
    const NTSTATUS status = GuardCallerAccess(&MapIntoCaller, &request);
    if (!NT_SUCCESS(status) || request.userAddress == nullptr) {
        IoFreeMdl(request.mdl);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    mapping->mdl = request.mdl;
    mapping->userAddress = request.userAddress;
    mapping->token = NextStatusToken();
    RecordDrvOwner(&mapping->owner, caller);
    return STATUS_SUCCESS;
}

} // namespace

DrvStatusStore* CreateDrvStatusStore()
{
    auto* store = static_cast<DrvStatusStore*>(
        ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(DrvStatusStore), POOLTAG_STATUS_BLOCK));
    if (store == nullptr) {
        return nullptr;
    }
    RtlZeroMemory(store, sizeof(*store));
    // A whole page: a client's view shows nothing but the status block.
    store->status = static_cast<DrvStatus*>(
        ExAllocatePoolWithTag(NonPagedPoolNx, PAGE_SIZE, POOLTAG_STATUS_BLOCK));
    if (store->status == nullptr) {
        ExFreePoolWithTag(store, POOLTAG_STATUS_BLOCK);
        return nullptr;
    }
    RtlZeroMemory(store->status, PAGE_SIZE);
    KeInitializeMutex(&store->lock, 0);
    return store;
}

void DeleteDrvStatusStore(DrvStatusStore* store)
{
    if (store == nullptr) {
        return;
    }
    for (DrvStatusMapping& mapping : store->slots) {
        if (mapping.mdl != nullptr) {
            ReleaseMapping(&mapping);
        }
    }
    ExFreePoolWithTag(store->status, POOLTAG_STATUS_BLOCK);
    ExFreePoolWithTag(store, POOLTAG_STATUS_BLOCK);
}

NTSTATUS MapStatusSlot(DrvStatusStore* store, DrvStatusSlot slot, const DrvOwner& caller,
                       uint32_t mapFlag, uint64_t* token, uint64_t* address)
{
    DrvStatusMapping* mapping = &store->slots[static_cast<uint32_t>(slot)];
    KeWaitForSingleObject(&store->lock, Executive, KernelMode, FALSE, nullptr);
    NTSTATUS status = STATUS_SUCCESS;
    const bool held = mapping->mdl != nullptr;
    if (held && !SameDrvOwner(mapping->owner, caller)) {
        status = STATUS_ACCESS_DENIED;
    } else if (mapFlag == 1) {
        if (!held) {
            status = MapNew(store, mapping, caller);
        }
        if (NT_SUCCESS(status)) {
            *token = mapping->token;
            *address = reinterpret_cast<uint64_t>(mapping->userAddress);
        }
    } else if (held) {
        ReleaseMapping(mapping);
    }
    KeReleaseMutex(&store->lock, FALSE);
    return status;
}

void ReleaseStatusMappingsOf(DrvStatusStore* store, PFILE_OBJECT file)
{
    if (store == nullptr) {
        return;
    }
    KeWaitForSingleObject(&store->lock, Executive, KernelMode, FALSE, nullptr);
    for (DrvStatusMapping& mapping : store->slots) {
        if (mapping.mdl != nullptr && mapping.owner.file == file) {
            ReleaseMapping(&mapping);
        }
    }
    KeReleaseMutex(&store->lock, FALSE);
}

bool StatusSlotMapped(DrvStatusStore* store, DrvStatusSlot slot)
{
    KeWaitForSingleObject(&store->lock, Executive, KernelMode, FALSE, nullptr);
    const bool mapped = store->slots[static_cast<uint32_t>(slot)].mdl != nullptr;
    KeReleaseMutex(&store->lock, FALSE);
    return mapped;
}
