// Class 2: the ASIO host's commands. The channels, half-buffers and period
// event of the ASIO client belong to the handle that set them (the ASIO
// claim); the audio memory belongs to the process that allocated it.

#include "USBdrv/control/DrvControl.h"

#include <caller_memory.h>

#include "USBdrv/device/SharedUserBuffers.h"
#include "USBdrv/usb/SampleRates.h"

namespace {

constexpr uint32_t kAddressAlignment = sizeof(uint64_t);
constexpr uint32_t kInputBitsShift = DRV_CHANNEL_MASK_INPUT_SHIFT;

void* UserPointer(uint64_t address)
{
    return reinterpret_cast<void*>(static_cast<ULONG_PTR>(address));
}

NTSTATUS WriteAddressOut(uint64_t addressOut, uint64_t value)
{
    return CopyToCallerMemory(UserPointer(addressOut), &value, sizeof(value), kAddressAlignment);
}

// From bufferAddress, DRV_LATENCY_MAX samples `stride` samples apart must
// lie inside the buffer; in 64 bits, so no stride or address wraps.
bool HalfBufferInside(const SharedUserBuffer* record, uint64_t bufferAddress, uint32_t stride)
{
    const uint64_t start = reinterpret_cast<uint64_t>(record->userAddress);
    const uint64_t size = MmGetMdlByteCount(record->mdl);
    if (bufferAddress < start || (bufferAddress - start) % sizeof(int32_t) != 0) {
        return false;
    }
    const uint64_t span =
        ((static_cast<uint64_t>(DRV_LATENCY_MAX) - 1) * stride + 1) * sizeof(int32_t);
    const uint64_t offset = bufferAddress - start;
    return offset <= size && span <= size - offset;
}

NTSTATUS SetBuffer(CDrvDevice* device, const DrvOwner& caller, const DrvCommand* record)
{
    if (record->direction >= ENGINE_DIRECTIONS || record->channel >= ENGINE_CHANNELS ||
        record->half >= ENGINE_HALVES) {
        return STATUS_INVALID_PARAMETER;
    }
    if (!AsioClaimAvailable(device, caller)) {
        return STATUS_ACCESS_DENIED;
    }
    CUsbCommon* engine = device->m_pUsbCommon;
    int32_t* address = nullptr;
    NTSTATUS status = STATUS_SUCCESS;
    LockSharedUserBuffers();
    SharedUserBuffer* shared =
        record->bufferAddress != 0 ? FindSharedUserBuffer(record->ownerKey) : nullptr;
    if (shared != nullptr) {
        if (shared->owner.process != caller.process) {
            status = STATUS_ACCESS_DENIED;
        } else if (!HalfBufferInside(shared, record->bufferAddress, record->stride)) {
            status = STATUS_INVALID_PARAMETER;
        } else if (!NoteSharedBufferDevice(shared, device)) {
            status = STATUS_INSUFFICIENT_RESOURCES;
        } else {
            address = reinterpret_cast<int32_t*>(
                static_cast<uint8_t*>(shared->buffer) +
                (record->bufferAddress - reinterpret_cast<uint64_t>(shared->userAddress)));
        }
    }
    if (NT_SUCCESS(status)) {
        if (address != nullptr) {
            TakeAsioClaim(device, caller);
        }
        // Stored while the table is locked, so the buffer cannot go first.
        engine->SetClientBuffer(DrvClientKind::ASIO, record->direction, record->channel,
                                record->half, address, record->stride);
    }
    UnlockSharedUserBuffers();
    SettleAsioClaim(device);
    return status;
}

NTSTATUS AllocMemory(CDrvDevice* device, const DrvOwner& caller, const DrvCommand* record)
{
    const uint32_t size = record->memorySize;
    if (size != 0) {
        if (record->ownerKey == 0 || size % PAGE_SIZE != 0 || size > SHARED_USER_BUFFER_MAX_BYTES) {
            return STATUS_INVALID_PARAMETER;
        }
        // Where the address goes must be writable before anything is made.
        const uint64_t zero = 0;
        const NTSTATUS probe = WriteAddressOut(record->addressOut, zero);
        if (!NT_SUCCESS(probe)) {
            return probe;
        }
    }

    NTSTATUS status = STATUS_SUCCESS;
    LockSharedUserBuffers();
    SharedUserBuffer* existing =
        record->ownerKey != 0 ? FindSharedUserBuffer(record->ownerKey) : nullptr;
    if (existing != nullptr && existing->owner.process != caller.process) {
        status = STATUS_ACCESS_DENIED;
    } else if (size == 0 || existing != nullptr) {
        if (size != 0 && device->m_pUsbCommon->IsAsioStreamRunning() != 0) {
            status = STATUS_UNSUCCESSFUL; // 0 is written already
        } else if (existing != nullptr) {
            RemoveSharedUserBuffer(record->ownerKey);
            FreeSharedUserBuffer(existing);
        }
    } else if (SharedUserBufferTableFull()) {
        status = STATUS_INSUFFICIENT_RESOURCES;
    }

    if (NT_SUCCESS(status) && size != 0) {
        SharedUserBuffer* created = AllocSharedUserBuffer(size, caller);
        if (created == nullptr) {
            status = STATUS_INSUFFICIENT_RESOURCES;
        } else {
            created->ownerKey = record->ownerKey;
            AddSharedUserBuffer(created);
            status = WriteAddressOut(record->addressOut,
                                     reinterpret_cast<uint64_t>(created->userAddress));
            if (!NT_SUCCESS(status)) {
                // Nobody would know where it is: it goes again.
                RemoveSharedUserBuffer(created->ownerKey);
                FreeSharedUserBuffer(created);
            }
        }
    }
    UnlockSharedUserBuffers();
    return status;
}

bool ChannelBit(uint32_t mask, uint32_t bit)
{
    return ((mask >> bit) & 1) != 0;
}

NTSTATUS EnableChannels(CDrvDevice* device, const DrvOwner& caller, DrvCommand* record)
{
    if (!AsioClaimAvailable(device, caller)) {
        return STATUS_ACCESS_DENIED;
    }
    CUsbCommon* engine = device->m_pUsbCommon;
    const uint32_t onOff = record->onOff;
    if (onOff != 0) {
        TakeAsioClaim(device, caller);
        if (engine->AnyChannelEnabled() == 0) {
            engine->SetStreaming(1);
        }
    }
    for (uint32_t k = 0; k < ENGINE_CHANNELS; ++k) {
        if (ChannelBit(record->channelMask, k)) {
            engine->EnableChannel(DrvClientKind::ASIO, DRVDIR_OUTPUT, k, onOff);
        }
        if (ChannelBit(record->channelMask, k + kInputBitsShift)) {
            engine->EnableChannel(DrvClientKind::ASIO, DRVDIR_INPUT, k, onOff);
        }
    }
    if (onOff == 0 && engine->AnyChannelEnabled() == 0) {
        engine->SetStreaming(0);
    }
    record->onOff = 0;
    SettleAsioClaim(device);
    return STATUS_SUCCESS;
}

NTSTATUS StartChannels(CDrvDevice* device, const DrvOwner& caller, DrvCommand* record)
{
    if (!AsioClaimAvailable(device, caller)) {
        return STATUS_ACCESS_DENIED;
    }
    CUsbCommon* engine = device->m_pUsbCommon;
    const uint32_t onOff = record->onOff;
    if (onOff != 0) {
        TakeAsioClaim(device, caller);
    }
    if (engine->AnyChannelEnabled() == 0 && (onOff == 0 || onOff == 1)) {
        engine->SetStreaming(onOff);
    }
    for (uint32_t k = 0; k < ENGINE_CHANNELS; ++k) {
        if (ChannelBit(record->outputMask, k)) {
            engine->EnableChannel(DrvClientKind::ASIO, DRVDIR_OUTPUT, k, onOff);
        }
        if (ChannelBit(record->inputMask, k)) {
            engine->EnableChannel(DrvClientKind::ASIO, DRVDIR_INPUT, k, onOff);
        }
    }
    record->onOff = 0;
    SettleAsioClaim(device);
    return STATUS_SUCCESS;
}

// The widths follow the rate that ends up in force, also after a refusal.
NTSTATUS SetSampleRate(CDrvDevice* device, uint32_t rate)
{
    CUsbCommon* engine = device->m_pUsbCommon;
    engine->SetPendingNonPcm(0);
    if (!IsSupportedSampleRate(rate)) {
        return STATUS_INVALID_PARAMETER;
    }
    engine->SetSampleWidths(rate);
    const NTSTATUS status = engine->ChangeRateWithFormat(rate);
    if (!NT_SUCCESS(status)) {
        engine->SetSampleWidths(engine->GetSampleRate(rate));
    }
    return status;
}

NTSTATUS SetAsioEvent(CDrvDevice* device, const DrvOwner& caller, const DrvCommand* record)
{
    if (!AsioClaimAvailable(device, caller)) {
        return STATUS_ACCESS_DENIED;
    }
    const NTSTATUS status =
        SetEventFromHandle(device, DrvEventSlot::AsioPeriod, caller, record->asioEvent);
    if (NT_SUCCESS(status) && record->asioEvent != 0) {
        TakeAsioClaim(device, caller);
    }
    SettleAsioClaim(device);
    return status;
}

NTSTATUS OutputReady(CDrvDevice* device, const DrvOwner& caller, const DrvCommand* record)
{
    if (record->asioHalf >= ENGINE_HALVES) {
        return STATUS_INVALID_PARAMETER;
    }
    if (!AsioClaimAvailable(device, caller)) {
        return STATUS_ACCESS_DENIED;
    }
    CUsbCommon* engine = device->m_pUsbCommon;
    const NTSTATUS status = engine->PushAsioOutput(record->asioHalf, record->asioStarted);
    engine->ReleaseAsioPeriod();
    return status;
}

NTSTATUS IsBusy(CDrvDevice* device, DrvCommand* record)
{
    const CUsbCommon* engine = device->m_pUsbCommon;
    const bool channelZero = engine->IsChannelEnabled(DrvClientKind::ASIO, DRVDIR_OUTPUT, 0) != 0 ||
                             engine->IsChannelEnabled(DrvClientKind::ASIO, DRVDIR_INPUT, 0) != 0;
    record->result = channelZero && engine->IsAsioStreamRunning() != 0 ? 1 : 0;
    return STATUS_SUCCESS;
}

NTSTATUS RunAsioCommand(CDrvDevice* device, const DrvOwner& caller, DrvCommand* record)
{
    switch (record->command) {
    case DRVCMD_ASIO_SET_EVENT: return SetAsioEvent(device, caller, record);
    case DRVCMD_ASIO_SET_SAMPLE_RATE: return SetSampleRate(device, record->sampleRate);
    case DRVCMD_ASIO_SET_BUFFER: return SetBuffer(device, caller, record);
    case DRVCMD_ASIO_ENABLE_CHANNELS: return EnableChannels(device, caller, record);
    case DRVCMD_ASIO_ALLOC_MEMORY: return AllocMemory(device, caller, record);
    case DRVCMD_ASIO_START_CHANNELS: return StartChannels(device, caller, record);
    case DRVCMD_ASIO_SET_STREAMING:
        device->m_pUsbCommon->SetStreaming(record->onOff);
        return STATUS_SUCCESS;
    case DRVCMD_ASIO_IS_BUSY: return IsBusy(device, record);
    case DRVCMD_ASIO_OUTPUT_READY: return OutputReady(device, caller, record);
    case DRVCMD_ASIO_TAKE_FLAG:
        record->result = static_cast<uint32_t>(
            InterlockedExchange(reinterpret_cast<volatile LONG*>(&device->m_takenFlag), 0));
        return STATUS_SUCCESS;
    case DRVCMD_ASIO_MAP_STATUS:
        return MapStatusForAsio(device, caller, record->mapFlag, &record->statusToken,
                                &record->statusAddress);
    default: return STATUS_INVALID_PARAMETER;
    }
}

} // namespace

NTSTATUS DrvAsioClassDispatch(CDrvDevice* device, const DrvOwner& caller, DrvCommand* record)
{
    KeWaitForSingleObject(&device->m_commandMutex, Executive, KernelMode, FALSE, nullptr);
    const NTSTATUS status = RunAsioCommand(device, caller, record);
    KeReleaseMutex(&device->m_commandMutex, FALSE);
    return status;
}
