// The bus driver's physical device object for the simulated device: it
// answers the internal device-control requests of a USB client driver.
// Control requests complete on the caller's stack; transfers pend, with a
// cancel routine, until the bus's DPC completes them.
#include "frame_clock.h"
#include "hid_class.h"
#include "host_controller.h"
#include "usb_pdo.h"

#include <km/pnp_bus.h>
#include <sim/io.h>
#include <sim/usb_device.h>
#include <sim/verifier.h>

#include <usbioctl.h>

#include <cwchar>
#include <string>

namespace usb {
namespace {

PDRIVER_OBJECT g_busDriver = nullptr;
PDEVICE_OBJECT g_pdo = nullptr;

VOID BusCancelTransfer(PDEVICE_OBJECT, PIRP irp)
{
    IoReleaseCancelSpinLock(irp->CancelIrql);
    bool removed;
    {
        std::lock_guard<std::mutex> lock(BusLock());
        removed = Bus().Remove(irp);
    }
    if (removed) {
        irp->IoStatus.Status = STATUS_CANCELLED;
        irp->IoStatus.Information = 0;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
    }
}

bool ClaimIrp(void* request)
{
    return IoSetCancelRoutine(static_cast<PIRP>(request), NULL) != NULL;
}

void CompleteIrp(void* request, NTSTATUS status)
{
    PIRP irp = static_cast<PIRP>(request);
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
}

NTSTATUS SubmitUrb(PIRP irp, PURB urb, std::vector<Completion>& done)
{
    std::lock_guard<std::mutex> lock(BusLock());
    const NTSTATUS status = Bus().Submit(urb, irp, done);
    if (status != STATUS_PENDING) {
        return status;
    }
    // Marked while the bus lock keeps the frames from completing it.
    IoMarkIrpPending(irp);
    IoSetCancelRoutine(irp, BusCancelTransfer);
    if (__atomic_load_n(&irp->Cancel, __ATOMIC_SEQ_CST) && IoSetCancelRoutine(irp, NULL) != NULL) {
        Bus().Remove(irp);
        done.push_back({irp, STATUS_CANCELLED});
    }
    return STATUS_PENDING;
}

NTSTATUS BusInternalDeviceControl(PDEVICE_OBJECT, PIRP irp)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    std::vector<Completion> done;
    NTSTATUS status;
    switch (stack->Parameters.DeviceIoControl.IoControlCode) {
    case IOCTL_INTERNAL_USB_SUBMIT_URB:
        status = SubmitUrb(irp, static_cast<PURB>(stack->Parameters.Others.Argument1), done);
        break;
    case IOCTL_INTERNAL_USB_GET_PORT_STATUS: {
        auto* portStatus = static_cast<PULONG>(stack->Parameters.Others.Argument1);
        const bool present = sim::UsbAudioDevicePresent();
        if (portStatus != NULL) {
            *portStatus = present ? USBD_PORT_ENABLED | USBD_PORT_CONNECTED : 0;
        }
        status = portStatus != NULL ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
        break;
    }
    case IOCTL_INTERNAL_USB_RESET_PORT:
        status = sim::UsbAudioDevicePresent() ? STATUS_SUCCESS : STATUS_DEVICE_NOT_CONNECTED;
        break;
    default: status = STATUS_INVALID_DEVICE_REQUEST; break;
    }
    // Transfers an abort or a new selection ended complete before the
    // request that ended them.
    DeliverCompletions(done);
    if (status != STATUS_PENDING) {
        CompleteIrp(irp, status);
    }
    return status;
}

NTSTATUS BusDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING)
{
    driver->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = BusInternalDeviceControl;
    driver->MajorFunction[IRP_MJ_PNP] = &km::DispatchBusPdoPnp;
    driver->MajorFunction[IRP_MJ_POWER] = &km::DispatchBusPdoPower;
    return STATUS_SUCCESS;
}

bool Connect()
{
    SetRequestCompletion(&CompleteIrp);
    Bus().SetClaim(&ClaimIrp);
    return true;
}

const bool g_connected = Connect();

void UnloadBusDriverIfIdle()
{
    if (g_busDriver != nullptr && g_busDriver->DeviceObject == nullptr) {
        sim::UnloadDriver(g_busDriver);
    }
    g_busDriver = nullptr;
}

// IRP_MN_REMOVE_DEVICE of the unplugged device: its function driver has
// passed the IRP down and detaches right after.
void DeletePdoAtRemove(PDEVICE_OBJECT pdo)
{
    IoDeleteDevice(pdo);
    g_pdo = nullptr;
    UnloadBusDriverIfIdle();
}

// The USB setup class, which a composite device's parent belongs to.
constexpr GUID kUsbSetupClass = {
    0x36fc9e60, 0xc465, 0x11cf, {0x80, 0x56, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};

// The hub's answers for the device: its IDs as Windows forms them from the
// device descriptor, the port as its address and as the hub names it.
km::BusDeviceIdentity Identity()
{
    wchar_t device[40];
    std::swprintf(device, std::size(device), L"USB\\VID_%04X&PID_%04X", sim::kUsbTestVendorId,
                  sim::kUsbTestProductId);
    wchar_t revision[16];
    std::swprintf(revision, std::size(revision), L"&REV_%04X", sim::kUsbTestDeviceRevision);
    km::BusDeviceIdentity identity;
    identity.deviceId = device;
    identity.instanceId = L"5&2f1c3a9&0&1";
    identity.hardwareIds = {device + std::wstring(revision), device};
    identity.compatibleIds = {L"USB\\DevClass_00&SubClass_00&Prot_00",
                              L"USB\\DevClass_00&SubClass_00", L"USB\\DevClass_00",
                              L"USB\\COMPOSITE"};
    identity.address = 1;
    identity.setupClass = kUsbSetupClass;
    identity.portName = L"Port_#0001.Hub_#0001";
    identity.deletePdo = &DeletePdoAtRemove;
    return identity;
}

} // namespace

void DeletePdo()
{
    // With a function driver still attached the object stays for it to
    // detach from, as after a surprise removal.
    if (g_pdo == nullptr || g_pdo->AttachedDevice != nullptr) {
        return;
    }
    IoDeleteDevice(g_pdo);
    g_pdo = nullptr;
    UnloadBusDriverIfIdle();
}

} // namespace usb

namespace sim {

PDEVICE_OBJECT PlugInUsbAudioDevice()
{
    if (UsbAudioDevicePresent()) {
        sim::ReportViolation(sim::Rule::SimulationMisuse, "PlugInUsbAudioDevice",
                             "the device is already plugged in");
    }
    usb::DeletePdo();
    NTSTATUS status = sim::LoadDriver(&usb::BusDriverEntry, L"\\Driver\\usbhub", &usb::g_busDriver);
    if (NT_SUCCESS(status)) {
        status = IoCreateDevice(usb::g_busDriver, 0, NULL, FILE_DEVICE_UNKNOWN,
                                FILE_AUTOGENERATED_DEVICE_NAME, FALSE, &usb::g_pdo);
    }
    if (!NT_SUCCESS(status)) {
        sim::ReportViolation(sim::Rule::SimulationMisuse, "PlugInUsbAudioDevice",
                             "the bus could not create its device object");
    }
    usb::g_pdo->Flags &= ~DO_DEVICE_INITIALIZING;
    {
        std::lock_guard<std::mutex> lock(usb::BusLock());
        usb::Bus().Plug(usb::ClockFrame());
    }
    usb::StartFrameClock();
    // As the hub reports a new device: the PnP manager installs and starts
    // its driver when one is registered for it.
    km::ReportBusDevice(usb::g_pdo, usb::Identity());
    usb::PlugInAudioHid();
    return usb::g_pdo;
}

void UnplugUsbAudioDevice()
{
    usb::UnplugAudioHid();
    usb::StopFrameClock();
    std::vector<usb::Completion> done;
    {
        std::lock_guard<std::mutex> lock(usb::BusLock());
        usb::Bus().Unplug(done);
    }
    usb::DeliverCompletions(done);
    // With a stack the PnP manager built, removal deletes the object.
    if (usb::g_pdo == nullptr || !km::ReportBusDeviceGone(usb::g_pdo)) {
        usb::DeletePdo();
    }
}

PDEVICE_OBJECT UsbAudioPdo()
{
    return usb::g_pdo;
}

} // namespace sim
