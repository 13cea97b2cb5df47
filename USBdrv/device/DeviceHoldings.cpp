// What clients hold in a device: event slots and the ASIO claim, each tied
// to the handle that set it and released by that handle's cleanup.

#include "USBdrv/device/DrvDevice.h"

namespace {

uint32_t SlotIndex(DrvEventSlot slot)
{
    return static_cast<uint32_t>(slot);
}

// The slot stops naming the old event under the completion path's lock
// before the event is dereferenced.
PKEVENT ExchangeEvent(CDrvDevice* device, uint32_t slot, PKEVENT object)
{
    KIRQL oldIrql;
    KeAcquireSpinLock(&device->m_eventLock, &oldIrql);
    PKEVENT old = device->m_events[slot];
    device->m_events[slot] = object;
    KeReleaseSpinLock(&device->m_eventLock, oldIrql);
    return old;
}

void EmptyEventSlot(CDrvDevice* device, uint32_t slot)
{
    PKEVENT old = ExchangeEvent(device, slot, nullptr);
    if (old != nullptr) {
        ObDereferenceObject(old);
    }
    ForgetDrvOwner(&device->m_eventOwners[slot]);
}

bool AsioHoldsAnything(CDrvDevice* device)
{
    const CUsbCommon* engine = device->m_pUsbCommon;
    for (uint32_t direction = 0; direction < ENGINE_DIRECTIONS; ++direction) {
        if (engine->m_enableMasks[EnableMaskIndex(DrvClientKind::ASIO, direction)] != 0) {
            return true;
        }
        for (uint32_t channel = 0; channel < ENGINE_CHANNELS; ++channel) {
            for (uint32_t half = 0; half < ENGINE_HALVES; ++half) {
                if (engine->m_clientBuffers[ClientBufferIndex(DrvClientKind::ASIO, direction,
                                                              channel, half)]
                        .address != nullptr) {
                    return true;
                }
            }
        }
    }
    return device->m_events[SlotIndex(DrvEventSlot::AsioPeriod)] != nullptr;
}

void ReleaseAsioClaim(CDrvDevice* device)
{
    CUsbCommon* engine = device->m_pUsbCommon;
    for (uint32_t direction = 0; direction < ENGINE_DIRECTIONS; ++direction) {
        for (uint32_t channel = 0; channel < ENGINE_CHANNELS; ++channel) {
            if (engine->IsChannelEnabled(DrvClientKind::ASIO, direction, channel) != 0) {
                engine->EnableChannel(DrvClientKind::ASIO, direction, channel, 0);
            }
            for (uint32_t half = 0; half < ENGINE_HALVES; ++half) {
                engine->SetClientBuffer(DrvClientKind::ASIO, direction, channel, half, nullptr, 0);
            }
        }
    }
    if (SameDrvOwner(device->m_eventOwners[SlotIndex(DrvEventSlot::AsioPeriod)],
                     device->m_asioOwner)) {
        EmptyEventSlot(device, SlotIndex(DrvEventSlot::AsioPeriod));
    }
    ForgetDrvOwner(&device->m_asioOwner);
}

} // namespace

bool EventSlotHeldByOther(CDrvDevice* device, DrvEventSlot slot, const DrvOwner& caller)
{
    const uint32_t index = SlotIndex(slot);
    return device->m_events[index] != nullptr &&
           !SameDrvOwner(device->m_eventOwners[index], caller);
}

NTSTATUS SetEventSlot(CDrvDevice* device, DrvEventSlot slot, const DrvOwner& caller,
                      PKEVENT object)
{
    if (EventSlotHeldByOther(device, slot, caller)) {
        return STATUS_ACCESS_DENIED;
    }
    const uint32_t index = SlotIndex(slot);
    if (object == nullptr) {
        EmptyEventSlot(device, index);
        return STATUS_SUCCESS;
    }
    if (DrvOwnerEmpty(device->m_eventOwners[index])) {
        RecordDrvOwner(&device->m_eventOwners[index], caller);
    }
    PKEVENT old = ExchangeEvent(device, index, object);
    if (old != nullptr) {
        ObDereferenceObject(old);
    }
    return STATUS_SUCCESS;
}

bool AsioClaimAvailable(CDrvDevice* device, const DrvOwner& caller)
{
    return DrvOwnerEmpty(device->m_asioOwner) || SameDrvOwner(device->m_asioOwner, caller);
}

void TakeAsioClaim(CDrvDevice* device, const DrvOwner& caller)
{
    if (DrvOwnerEmpty(device->m_asioOwner)) {
        RecordDrvOwner(&device->m_asioOwner, caller);
    }
}

void SettleAsioClaim(CDrvDevice* device)
{
    if (!DrvOwnerEmpty(device->m_asioOwner) && !AsioHoldsAnything(device)) {
        ForgetDrvOwner(&device->m_asioOwner);
    }
}

void ReleaseDeviceHoldingsOf(CDrvDevice* device, PFILE_OBJECT file)
{
    KeWaitForSingleObject(&device->m_commandMutex, Executive, KernelMode, FALSE, nullptr);
    if (!DrvOwnerEmpty(device->m_asioOwner) && device->m_asioOwner.file == file) {
        ReleaseAsioClaim(device);
    }
    for (uint32_t slot = 0; slot < DRV_EVENT_SLOTS; ++slot) {
        if (device->m_eventOwners[slot].file == file && device->m_events[slot] != nullptr) {
            EmptyEventSlot(device, slot);
        }
    }
    KeReleaseMutex(&device->m_commandMutex, FALSE);
}
