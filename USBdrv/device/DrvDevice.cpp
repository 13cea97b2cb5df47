// The device object's life: creation with the engine and its stream memory
// at start, the device-stop step, teardown; the status mappings through the
// FDO's store, the client-activity query and the engine's call-outs.

#include "USBdrv/device/DrvDevice.h"

#include "shared/DrvCommand.h"
#include "USBdrv/PoolTags.h"
#include "USBdrv/device/DrvFdoExtension.h"
#include "USBdrv/device/SharedUserBuffers.h"

namespace {

SIGNAL_ASIO_EVENT SignalAsioEventCallOut;
SIGNAL_INPUT_LOST SignalInputLostCallOut;

uint32_t SignalAsioEventCallOut(CDrvDevice* device)
{
    return SignalAsioEvent(device);
}

void SignalInputLostCallOut(CDrvDevice* device)
{
    SignalInputLost(device);
}

const UsbCommonCallOuts g_DrvDeviceCallOuts = {&NotifyCaptureStreams, &SignalAsioEventCallOut,
                                               &NotifyRenderStreams, &SignalInputLostCallOut};

DrvFdoExtension* ExtensionOf(PDEVICE_OBJECT functionDevice)
{
    return static_cast<DrvFdoExtension*>(functionDevice->DeviceExtension);
}

uint32_t SetEventIn(CDrvDevice* device, DrvEventSlot slot)
{
    KeAcquireSpinLockAtDpcLevel(&device->m_eventLock);
    PKEVENT event = device->m_events[static_cast<uint32_t>(slot)];
    if (event != nullptr) {
        KeSetEvent(event, IO_NO_INCREMENT, FALSE);
    }
    KeReleaseSpinLockFromDpcLevel(&device->m_eventLock);
    return event != nullptr ? 1 : 0;
}

} // namespace

CDrvDevice* CreateDrvDevice(PDEVICE_OBJECT functionDevice, PDEVICE_OBJECT lowerDevice)
{
    auto* device = static_cast<CDrvDevice*>(
        ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(CDrvDevice), POOLTAG_DRV_DEVICE));
    if (device == nullptr) {
        return nullptr;
    }
    RtlZeroMemory(device, sizeof(*device));
    if (!NT_SUCCESS(device->Init(functionDevice, lowerDevice))) {
        device->Teardown();
        ExFreePoolWithTag(device, POOLTAG_DRV_DEVICE);
        return nullptr;
    }
    return device;
}

NTSTATUS CDrvDevice::Init(PDEVICE_OBJECT functionDevice, PDEVICE_OBJECT lowerDevice)
{
    m_pFunctionDevice = functionDevice;
    m_pLowerDevice = lowerDevice;
    KeInitializeSpinLock(&m_eventLock);
    KeInitializeMutex(&m_commandMutex, 0);
    m_takenFlag = 0;

    DrvFdoExtension* extension = ExtensionOf(functionDevice);
    if (extension->statusStore == nullptr) {
        extension->statusStore = CreateDrvStatusStore();
        if (extension->statusStore == nullptr) {
            return STATUS_INSUFFICIENT_RESOURCES;
        }
    }
    m_statusStore = extension->statusStore;

    m_pUsbCommon = static_cast<CUsbCommon*>(
        ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(CUsbCommon), POOLTAG_USB_COMMON));
    if (m_pUsbCommon == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    m_pUsbCommon->Construct(functionDevice, extension->physicalDevice, lowerDevice, this);

    m_streamMemory =
        static_cast<uint8_t*>(ExAllocatePool(NonPagedPoolNx, ENGINE_STREAM_MEMORY_BYTES));
    if (m_streamMemory == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    m_streamMemorySize = ENGINE_STREAM_MEMORY_BYTES;
    RtlZeroMemory(m_streamMemory, m_streamMemorySize);
    // The block that clients see is the store's, so that a restart reuses
    // the page their views show; the stream memory's last 80 bytes stay
    // unused.
    m_pDrvStatus = m_statusStore->status;
    RtlZeroMemory(m_pDrvStatus, sizeof(DrvStatus));
    m_pUsbCommon->m_callOuts = &g_DrvDeviceCallOuts;
    return m_pUsbCommon->Init(m_streamMemory, m_pDrvStatus, 0);
}

void StopDrvDevice(CDrvDevice* device)
{
    CUsbCommon* engine = device->m_pUsbCommon;
    // The settings thread may still be applying a block.
    WaitForSettingsThread(device);
    engine->SaveSettings(engine->GetSettings(), sizeof(DrvSetBlock));
    // The panel's view stays valid until the panel lets it go; pulling it
    // now would fault a poll already under way.
    KIRQL oldIrql;
    KeAcquireSpinLock(&device->m_eventLock, &oldIrql);
    PKEVENT unmap = device->m_events[static_cast<uint32_t>(DrvEventSlot::Unmap)];
    if (unmap != nullptr) {
        KeSetEvent(unmap, IO_NO_INCREMENT, FALSE);
    }
    KeReleaseSpinLock(&device->m_eventLock, oldIrql);
}

void CDrvDevice::Teardown()
{
    WaitForSettingsThread(this);
    if (m_pUsbCommon != nullptr && m_pDrvStatus != nullptr) {
        m_pUsbCommon->SetStreaming(0);
    }
    DropDeviceFromSharedUserBuffers(this);

    for (uint32_t slot = 0; slot < DRV_EVENT_SLOTS; ++slot) {
        KIRQL oldIrql;
        KeAcquireSpinLock(&m_eventLock, &oldIrql);
        PKEVENT event = m_events[slot];
        m_events[slot] = nullptr;
        KeReleaseSpinLock(&m_eventLock, oldIrql);
        if (event != nullptr) {
            ObDereferenceObject(event);
        }
        ForgetDrvOwner(&m_eventOwners[slot]);
    }
    ForgetDrvOwner(&m_asioOwner);

    if (m_pUsbCommon != nullptr) {
        m_pUsbCommon->Destroy();
        ExFreePoolWithTag(m_pUsbCommon, POOLTAG_USB_COMMON);
        m_pUsbCommon = nullptr;
    }
    if (m_streamMemory != nullptr) {
        ExFreePool(m_streamMemory);
        m_streamMemory = nullptr;
    }
    m_pDrvStatus = nullptr;
}

void DeleteDrvDevice(CDrvDevice* device)
{
    device->Teardown();
    ExFreePoolWithTag(device, POOLTAG_DRV_DEVICE);
}

NTSTATUS MapStatusForPanel(CDrvDevice* device, const DrvOwner& caller, uint32_t mapFlag,
                           uint64_t* token, uint64_t* address)
{
    return MapStatusSlot(device->m_statusStore, DrvStatusSlot::Panel, caller, mapFlag, token,
                         address);
}

NTSTATUS MapStatusForAsio(CDrvDevice* device, const DrvOwner& caller, uint32_t mapFlag,
                          uint64_t* token, uint64_t* address)
{
    return MapStatusSlot(device->m_statusStore, DrvStatusSlot::Asio, caller, mapFlag, token,
                         address);
}

uint32_t QueryClientActive(CDrvDevice* device, int32_t kind, int32_t direction)
{
    const CUsbCommon* engine = device->m_pUsbCommon;
    if (kind < 0 || direction < 0) {
        for (uint32_t k = 0; k < ENGINE_CLIENT_KINDS; ++k) {
            for (uint32_t d = 0; d < ENGINE_DIRECTIONS; ++d) {
                for (uint32_t c = 0; c < ENGINE_CHANNELS; ++c) {
                    if (engine->IsChannelEnabled(static_cast<DrvClientKind>(k), d, c) != 0) {
                        return k + 1;
                    }
                }
            }
        }
        return DRV_ACTIVE_NONE;
    }
    for (uint32_t c = 0; c < ENGINE_CHANNELS; ++c) {
        if (engine->IsChannelEnabled(static_cast<DrvClientKind>(kind),
                                     static_cast<uint32_t>(direction), c) != 0) {
            return 1;
        }
    }
    return 0;
}

uint32_t SignalAsioEvent(CDrvDevice* device)
{
    return SetEventIn(device, DrvEventSlot::AsioPeriod);
}

void SignalInputLost(CDrvDevice* device)
{
    KIRQL oldIrql;
    KeRaiseIrql(DISPATCH_LEVEL, &oldIrql);
    SetEventIn(device, DrvEventSlot::InputLost);
    KeLowerIrql(oldIrql);
}
