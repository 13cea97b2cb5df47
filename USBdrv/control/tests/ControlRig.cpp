/*
 * Builds a started device on the simulated USB stack and lets tests look at the driver's state
 * from the kernel side. StartDevice loads the driver, creates and links the FDO and then calls
 * RestartDevice for the device object; StopDevice deletes only that object, and RemoveDevice takes
 * down the rest. The queries go from the global FDO through its extension to the device object and
 * its engine, so those that need the engine may be called only between a start and a stop.
 */
#include "USBdrv/control/tests/ControlRig.h"

#include "USBdrv/control/DrvControl.h"
#include "USBdrv/device/DrvFdoExtension.h"
#include "USBdrv/device/SharedUserBuffers.h"

#include <sim/clock.h>
#include <sim/device_links.h>
#include <sim/io.h>
#include <sim/mdl.h>
#include <sim/objects.h>
#include <sim/registry.h>
#include <sim/usb_device.h>

#include <chrono>

namespace ctltest {
namespace {

PDRIVER_OBJECT g_driver = nullptr;
// Null means there is no device to remove; RemoveDevice tests it and resets it.
PDEVICE_OBJECT g_fdo = nullptr;

DrvFdoExtension* Extension()
{
    return static_cast<DrvFdoExtension*>(g_fdo->DeviceExtension);
}

// Needs a device object: StopDevice sets drvDevice to null, and this follows the pointer without a
// check.
CUsbCommon* Engine()
{
    return Extension()->drvDevice->m_pUsbCommon;
}

NTSTATUS CompleteSuccess(PDEVICE_OBJECT device, PIRP irp)
{
    UNREFERENCED_PARAMETER(device);
    irp->IoStatus.Status = STATUS_SUCCESS;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    // Returns the constant and not irp->IoStatus.Status, because the IRP may be gone once it has
    // been completed.
    return STATUS_SUCCESS;
}

NTSTATUS RigDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath)
{
    UNREFERENCED_PARAMETER(registryPath);
    driver->MajorFunction[IRP_MJ_CREATE] = &CompleteSuccess;
    driver->MajorFunction[IRP_MJ_CLOSE] = &CompleteSuccess;
    driver->MajorFunction[IRP_MJ_CLEANUP] = &DispatchCleanup;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = &DispatchDeviceControl;
    InitSharedUserBuffers();
    return STATUS_SUCCESS;
}

} // namespace

bool StartDevice()
{
    PDEVICE_OBJECT pdo = sim::PlugInUsbAudioDevice();
    sim::SetDeviceRegistryPath(pdo, L"USB\\VID_5157&PID_0005\\0001");
    if (!NT_SUCCESS(sim::LoadDriver(&RigDriverEntry, L"\\Driver\\q57mzusbdrv", &g_driver))) {
        return false;
    }
    if (!NT_SUCCESS(IoCreateDevice(g_driver, sizeof(DrvFdoExtension), nullptr,
                                   FILE_DEVICE_UNKNOWN, FILE_DEVICE_SECURE_OPEN, FALSE,
                                   &g_fdo))) {
        return false;
    }
    DrvFdoExtension* extension = Extension();
    // Starts every field at zero, so drvDevice is null until RestartDevice fills it in.
    RtlZeroMemory(extension, sizeof(*extension));
    extension->deviceObject = g_fdo;
    extension->physicalDevice = pdo;
    extension->driverObject = g_driver;
    RemoveLockInitialize(&extension->removeLock);
    // The attach returns the device below the FDO. RestartDevice hands it to CreateDrvDevice, so
    // this has to come first.
    extension->lowerDevice = IoAttachDeviceToDeviceStack(g_fdo, pdo);
    extension->statusStore = CreateDrvStatusStore();
    // The I/O manager turns away opens while this flag is set, and a driver clears it itself for
    // devices created outside its DriverEntry.
    g_fdo->Flags &= ~DO_DEVICE_INITIALIZING;
    sim::AddDeviceLink(kControlPath, g_fdo);
    return RestartDevice();
}

bool RestartDevice()
{
    DrvFdoExtension* extension = Extension();
    extension->drvDevice = CreateDrvDevice(g_fdo, extension->lowerDevice);
    if (extension->drvDevice == nullptr) {
        return false;
    }
    // Set only once the device object exists, so a failed creation never leaves the state at
    // started.
    extension->pnpState = DRVPNP_STARTED;
    return true;
}

void StopDevice()
{
    DrvFdoExtension* extension = Extension();
    // The state changes before the teardown begins, so it no longer says started while the device
    // object is being stopped and deleted.
    extension->pnpState = DRVPNP_STOPPED;
    if (extension->drvDevice != nullptr) {
        StopDrvDevice(extension->drvDevice);
        DeleteDrvDevice(extension->drvDevice);
        extension->drvDevice = nullptr;
    }
}

void RemoveDevice()
{
    // Covers a second call and a start that failed before the FDO was created.
    if (g_fdo == nullptr) {
        return;
    }
    StopDevice();
    DrvFdoExtension* extension = Extension();
    extension->pnpState = DRVPNP_REMOVED;
    // Waits for requests that still hold the lock, so that none is using the status store or the
    // extension when they are freed below.
    RemoveLockReleaseAndWait(&extension->removeLock);
    sim::RemoveDeviceLink(kControlPath);
    DeleteDrvStatusStore(extension->statusStore);
    extension->statusStore = nullptr;
    // The FDO leaves the stack before it is deleted; otherwise the lower device would still refer
    // to it.
    IoDetachDevice(extension->lowerDevice);
    IoDeleteDevice(g_fdo);
    g_fdo = nullptr;
    sim::UnloadDriver(g_driver);
    g_driver = nullptr;
    if (sim::UsbAudioDevicePresent()) {
        sim::UnplugUsbAudioDevice();
    }
}

const void* KernelStatusBlock()
{
    return Extension()->statusStore->status;
}

bool StatusSlotMapped(int slot)
{
    // The leading :: picks the driver's function. Without it the name would find this wrapper
    // first.
    return ::StatusSlotMapped(Extension()->statusStore, static_cast<DrvStatusSlot>(slot));
}

std::uint32_t SharedBufferCount()
{
    return SharedUserBufferCount();
}

std::size_t UserViewCount()
{
    return sim::UserViews().size();
}

void FailNextUserMapping()
{
    sim::FailNextUserMappings(1);
}

bool ChannelEnabled(int kind, int direction, int channel)
{
    return Engine()->IsChannelEnabled(static_cast<DrvClientKind>(kind),
                                      static_cast<uint32_t>(direction),
                                      static_cast<uint32_t>(channel)) != 0;
}

void EnableChannel(int kind, int direction, int channel, bool on)
{
    Engine()->EnableChannel(static_cast<DrvClientKind>(kind), static_cast<uint32_t>(direction),
                            static_cast<uint32_t>(channel), on ? 1 : 0);
}

const void* AsioBufferEntry(int direction, int channel, int half)
{
    // Direction, channel and half are turned into one index into the engine's flat table. Nothing
    // is checked here, so callers keep to the table's ranges.
    return Engine()
        ->m_clientBuffers[ClientBufferIndex(DrvClientKind::ASIO, static_cast<uint32_t>(direction),
                                            static_cast<uint32_t>(channel),
                                            static_cast<uint32_t>(half))]
        .address;
}

bool EventSlotHeld(int slot)
{
    return Extension()->drvDevice->m_events[slot] != nullptr;
}

std::uint32_t Latency()
{
    return Engine()->GetLatency();
}

std::uint32_t SampleRate()
{
    return Engine()->GetSampleRate(0);
}

bool StreamsRunning()
{
    return Engine()->StreamObjectExists();
}

void EngineSettings(void* block)
{
    // Writes sizeof(DrvSetBlock) bytes, so the caller's buffer must be at least that large.
    RtlCopyMemory(block, &Engine()->m_settings, sizeof(DrvSetBlock));
}

std::uint32_t SignalAsioPeriod()
{
    KIRQL oldIrql;
    // Code at DISPATCH_LEVEL may not block or touch pageable memory; the previous level is
    // restored right after the signal.
    KeRaiseIrql(DISPATCH_LEVEL, &oldIrql);
    const std::uint32_t signalled = SignalAsioEvent(Extension()->drvDevice);
    KeLowerIrql(oldIrql);
    return signalled;
}

long ReferencesOf(const void* object)
{
    return sim::ObjectReferenceCount(object);
}

void AdvanceMs(std::int64_t ms)
{
    sim::Advance(std::chrono::milliseconds(ms));
}

} // namespace ctltest
