// The driver-wide table of ASIO audio buffers and their user views.

#include "USBdrv/device/SharedUserBuffers.h"

#include <caller_memory.h>

#include "USBdrv/PoolTags.h"
#include "USBdrv/device/DrvDevice.h"

namespace {

SharedUserBuffer* g_SharedUserBuffers[SHARED_USER_BUFFER_SLOTS];
KMUTEX g_sharedUserBuffersLock;

struct MapRequest
{
    PMDL mdl;
    void* userAddress;
};

NTSTATUS MapIntoCaller(PVOID context)
{
    auto* request = static_cast<MapRequest*>(context);
    request->userAddress = MmMapLockedPages(request->mdl, UserMode);
    return request->userAddress != nullptr ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
}

void FreeRecord(SharedUserBuffer* record)
{
    if (record->mdl != nullptr) {
        IoFreeMdl(record->mdl);
    }
    if (record->buffer != nullptr) {
        ExFreePoolWithTag(record->buffer, POOLTAG_SHARED_BUFFER);
    }
    ForgetDrvOwner(&record->owner);
    ExFreePoolWithTag(record, POOLTAG_SHARED_BUFFER);
}

// Every ASIO client-buffer entry of the engine inside [start, end) goes,
// under the completion routines' own locks (SetClientBuffer takes them).
void ClearEntriesInside(CUsbCommon* engine, const uint8_t* start, const uint8_t* end)
{
    for (uint32_t direction = 0; direction < ENGINE_DIRECTIONS; ++direction) {
        for (uint32_t channel = 0; channel < ENGINE_CHANNELS; ++channel) {
            for (uint32_t half = 0; half < ENGINE_HALVES; ++half) {
                const auto* address = reinterpret_cast<const uint8_t*>(
                    engine->m_clientBuffers[ClientBufferIndex(DrvClientKind::ASIO, direction,
                                                              channel, half)]
                        .address);
                if (address >= start && address < end) {
                    engine->SetClientBuffer(DrvClientKind::ASIO, direction, channel, half,
                                            nullptr, 0);
                }
            }
        }
    }
}

} // namespace

void InitSharedUserBuffers()
{
    KeInitializeMutex(&g_sharedUserBuffersLock, 0);
}

void LockSharedUserBuffers()
{
    KeWaitForSingleObject(&g_sharedUserBuffersLock, Executive, KernelMode, FALSE, nullptr);
}

void UnlockSharedUserBuffers()
{
    KeReleaseMutex(&g_sharedUserBuffersLock, FALSE);
}

SharedUserBuffer* AllocSharedUserBuffer(uint32_t size, const DrvOwner& owner)
{
    auto* record = static_cast<SharedUserBuffer*>(
        ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(SharedUserBuffer), POOLTAG_SHARED_BUFFER));
    if (record == nullptr) {
        return nullptr;
    }
    RtlZeroMemory(record, sizeof(*record));
    record->buffer = ExAllocatePoolWithTag(NonPagedPoolNx, size, POOLTAG_SHARED_BUFFER);
    if (record->buffer != nullptr) {
        record->mdl = IoAllocateMdl(record->buffer, size, FALSE, FALSE, nullptr);
    }
    if (record->mdl == nullptr) {
        FreeRecord(record);
        return nullptr;
    }
    RtlZeroMemory(record->buffer, size);
    MmBuildMdlForNonPagedPool(record->mdl);
    MapRequest request{record->mdl, nullptr};
    if (!NT_SUCCESS(GuardCallerAccess(&MapIntoCaller, &request)) ||
        request.userAddress == nullptr) {
        FreeRecord(record);
        return nullptr;
    }
    record->userAddress = request.userAddress;
    RecordDrvOwner(&record->owner, owner);
    return record;
}

void FreeSharedUserBuffer(SharedUserBuffer* record)
{
    const auto* start = static_cast<const uint8_t*>(record->buffer);
    const uint8_t* end = start + MmGetMdlByteCount(record->mdl);
    for (CDrvDevice*& device : record->devices) {
        if (device != nullptr && device->m_pUsbCommon != nullptr) {
            ClearEntriesInside(device->m_pUsbCommon, start, end);
        }
        device = nullptr;
    }
    UnmapUserView(record->userAddress, record->mdl, record->owner.process);
    FreeRecord(record);
}

SharedUserBuffer* FindSharedUserBuffer(uint64_t ownerKey)
{
    for (SharedUserBuffer* record : g_SharedUserBuffers) {
        if (record != nullptr && record->ownerKey == ownerKey) {
            return record;
        }
    }
    return nullptr;
}

bool SharedUserBufferTableFull()
{
    for (SharedUserBuffer* record : g_SharedUserBuffers) {
        if (record == nullptr) {
            return false;
        }
    }
    return true;
}

bool AddSharedUserBuffer(SharedUserBuffer* record)
{
    for (SharedUserBuffer*& slot : g_SharedUserBuffers) {
        if (slot == nullptr) {
            slot = record;
            return true;
        }
    }
    return false;
}

bool RemoveSharedUserBuffer(uint64_t ownerKey)
{
    for (SharedUserBuffer*& slot : g_SharedUserBuffers) {
        if (slot != nullptr && slot->ownerKey == ownerKey) {
            slot = nullptr;
            return true;
        }
    }
    return false;
}

bool NoteSharedBufferDevice(SharedUserBuffer* record, CDrvDevice* device)
{
    CDrvDevice** freeSlot = nullptr;
    for (CDrvDevice*& slot : record->devices) {
        if (slot == device) {
            return true;
        }
        if (slot == nullptr && freeSlot == nullptr) {
            freeSlot = &slot;
        }
    }
    if (freeSlot == nullptr) {
        return false;
    }
    *freeSlot = device;
    return true;
}

void ReleaseSharedUserBuffersOf(PFILE_OBJECT file)
{
    LockSharedUserBuffers();
    for (SharedUserBuffer*& slot : g_SharedUserBuffers) {
        if (slot != nullptr && slot->owner.file == file) {
            SharedUserBuffer* record = slot;
            slot = nullptr;
            FreeSharedUserBuffer(record);
        }
    }
    UnlockSharedUserBuffers();
}

void DropDeviceFromSharedUserBuffers(CDrvDevice* device)
{
    LockSharedUserBuffers();
    for (SharedUserBuffer* record : g_SharedUserBuffers) {
        if (record == nullptr) {
            continue;
        }
        for (CDrvDevice*& slot : record->devices) {
            if (slot == device) {
                slot = nullptr;
            }
        }
    }
    UnlockSharedUserBuffers();
}

uint32_t SharedUserBufferCount()
{
    LockSharedUserBuffers();
    uint32_t count = 0;
    for (SharedUserBuffer* record : g_SharedUserBuffers) {
        count += record != nullptr ? 1 : 0;
    }
    UnlockSharedUserBuffers();
    return count;
}
