#pragma once
// The driver-wide table of ASIO audio buffers mapped into their host's
// process. A buffer belongs to the process (and handle) that allocated it:
// only that process frees it or registers half-buffers in it, and the
// cleanup of its handle frees it in that process, so no view outlives the
// process it was made for.

#include <stdint.h>

#include <wdm.h>

#include "USBdrv/device/DrvOwner.h"
#include "USBdrv/engine/EngineLayout.h"

struct CDrvDevice;

constexpr uint32_t SHARED_USER_BUFFER_SLOTS = 8;
// The engines through which one buffer's half-buffers may be registered.
constexpr uint32_t SHARED_USER_BUFFER_DEVICES = 8;
// Every ASIO channel of both directions, two halves of the largest buffer.
constexpr uint32_t SHARED_USER_BUFFER_MAX_BYTES =
    ENGINE_DIRECTIONS * ENGINE_CHANNELS * ENGINE_HALVES * DRV_LATENCY_MAX * sizeof(int32_t);

struct SharedUserBuffer
{
    PMDL mdl;
    void* buffer;       // kernel address
    void* userAddress;  // in the owner's process
    uint64_t ownerKey;  // 0: not recorded
    DrvOwner owner;
    CDrvDevice* devices[SHARED_USER_BUFFER_DEVICES];
};

// Called once at driver entry.
_IRQL_requires_(PASSIVE_LEVEL)
void InitSharedUserBuffers();

// The table's lock, held only at PASSIVE_LEVEL; Find, Add and Remove need
// it held, so that a lookup and what the caller does with it are one step.
_IRQL_requires_(PASSIVE_LEVEL)
void LockSharedUserBuffers();
_IRQL_requires_(PASSIVE_LEVEL)
void UnlockSharedUserBuffers();

// A zeroed buffer of `size` bytes mapped into the current process, owned by
// `owner`; none when it cannot be made or mapped.
_IRQL_requires_(PASSIVE_LEVEL)
SharedUserBuffer* AllocSharedUserBuffer(uint32_t size, const DrvOwner& owner);
// Clears every client-buffer entry that points into the buffer, then
// unmaps it in its owner's process and frees it. The record must be out of
// the table.
_IRQL_requires_(PASSIVE_LEVEL)
void FreeSharedUserBuffer(SharedUserBuffer* record);
_IRQL_requires_(PASSIVE_LEVEL)
SharedUserBuffer* FindSharedUserBuffer(uint64_t ownerKey);
_IRQL_requires_(PASSIVE_LEVEL)
bool SharedUserBufferTableFull();
_IRQL_requires_(PASSIVE_LEVEL)
bool AddSharedUserBuffer(SharedUserBuffer* record);
_IRQL_requires_(PASSIVE_LEVEL)
bool RemoveSharedUserBuffer(uint64_t ownerKey);

// Notes that `device`'s engine holds an entry inside the buffer.
_IRQL_requires_(PASSIVE_LEVEL)
bool NoteSharedBufferDevice(SharedUserBuffer* record, CDrvDevice* device);

// The cleanup of a handle: every buffer its file object allocated.
_IRQL_requires_(PASSIVE_LEVEL)
void ReleaseSharedUserBuffersOf(PFILE_OBJECT file);
// Device teardown: no record names the device any more.
_IRQL_requires_(PASSIVE_LEVEL)
void DropDeviceFromSharedUserBuffers(CDrvDevice* device);

// Buffers in the table, for the checks of a test's end.
_IRQL_requires_(PASSIVE_LEVEL)
uint32_t SharedUserBufferCount();
