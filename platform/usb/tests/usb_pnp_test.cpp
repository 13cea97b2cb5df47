// The USB device in the PnP manager's tree: a registered function driver
// is loaded for its hardware ID at plug-in, and an unplug surprise-removes
// and removes it and deletes the bus's object.
#include <sim/pnp.h>
#include <sim/usb_device.h>

#include <wdm.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The device object directly below the function driver's own, set in FunctionAddDevice.
// FunctionPnp sends every IRP there, and the first test compares it with the bus's object to show
// that nothing sits between the two.
PDEVICE_OBJECT g_lower;
PDEVICE_OBJECT g_fdo;
// Minor codes in order of arrival. The first test clears the list again before the unplug, so that
// the codes seen during start-up do not count in its comparison.
std::vector<UCHAR> g_seen;

NTSTATUS SignalEvent(PDEVICE_OBJECT, PIRP, PVOID context)
{
    KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
    // This status stops completion at this driver, so the IRP stays valid for FunctionPnp, which
    // reads its status and completes it a second time.
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// A function driver that handles START, SURPRISE_REMOVAL and REMOVE and
// passes every PnP IRP down.
NTSTATUS FunctionPnp(PDEVICE_OBJECT, PIRP irp)
{
    const UCHAR minor = IoGetCurrentIrpStackLocation(irp)->MinorFunction;
    g_seen.push_back(minor);
    if (minor == IRP_MN_START_DEVICE) {
        // The event lives on this stack frame, so the function must not return while a pending IRP
        // can still signal it.
        KEVENT done;
        KeInitializeEvent(&done, NotificationEvent, FALSE);
        IoCopyCurrentIrpStackLocationToNext(irp);
        IoSetCompletionRoutine(irp, &SignalEvent, &done, TRUE, TRUE, TRUE);
        if (IoCallDriver(g_lower, irp) == STATUS_PENDING) {
            KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
        }
        // The status is copied first because the IRP may not be touched after IoCompleteRequest.
        const NTSTATUS status = irp->IoStatus.Status;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return status;
    }
    if (minor == IRP_MN_SURPRISE_REMOVAL || minor == IRP_MN_REMOVE_DEVICE) {
        irp->IoStatus.Status = STATUS_SUCCESS;
    }
    IoSkipCurrentIrpStackLocation(irp);
    const NTSTATUS status = IoCallDriver(g_lower, irp);
    if (minor == IRP_MN_REMOVE_DEVICE) {
        // Detaching and deleting come after the IRP has gone down, since g_lower is still needed
        // as its target until then.
        IoDetachDevice(g_lower);
        IoDeleteDevice(g_fdo);
    }
    return status;
}

NTSTATUS FunctionAddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo)
{
    NTSTATUS status = IoCreateDevice(driver, 0, nullptr, FILE_DEVICE_UNKNOWN,
                                     FILE_DEVICE_SECURE_OPEN, FALSE, &g_fdo);
    if (NT_SUCCESS(status)) {
        g_lower = IoAttachDeviceToDeviceStack(g_fdo, pdo);
        // Until this flag is cleared, the I/O manager refuses to open the device or attach to it.
        g_fdo->Flags &= ~DO_DEVICE_INITIALIZING;
    }
    return status;
}

NTSTATUS FunctionEntry(PDRIVER_OBJECT driver, PUNICODE_STRING)
{
    driver->DriverExtension->AddDevice = &FunctionAddDevice;
    driver->MajorFunction[IRP_MJ_PNP] = &FunctionPnp;
    return STATUS_SUCCESS;
}

TEST(UsbPnp, PlugInInstallsTheDriverForItsHardwareIdAndUnplugRemovesIt)
{
    g_seen.clear();
    // The ID is registered in lower case while the device reports upper case, so the match has to
    // ignore case. It is also the second, less specific ID of the device, the one without a
    // revision.
    sim::RegisterDriver({L"q57usbfn", &FunctionEntry, {L"usb\\vid_5157&pid_0005"}});
    PDEVICE_OBJECT pdo = sim::PlugInUsbAudioDevice();
    sim::DeviceNodeInfo node{};
    ASSERT_TRUE(sim::DeviceNodeOf(pdo, &node));
    EXPECT_EQ(node.instancePath, L"USB\\VID_5157&PID_0005\\5&2f1c3a9&0&1");
    EXPECT_EQ(node.hardwareIds, (std::vector<std::wstring>{L"USB\\VID_5157&PID_0005&REV_0001",
                                                           L"USB\\VID_5157&PID_0005"}));
    EXPECT_EQ(node.service, L"q57usbfn");
    EXPECT_EQ(node.state, sim::DeviceNodeState::Started);
    EXPECT_EQ(g_lower, pdo);

    g_seen.clear();
    sim::UnplugUsbAudioDevice();
    EXPECT_EQ(g_seen, (std::vector<UCHAR>{IRP_MN_SURPRISE_REMOVAL, IRP_MN_REMOVE_DEVICE}));
    EXPECT_TRUE(sim::DeviceTree().empty());
    EXPECT_EQ(sim::UsbAudioPdo(), nullptr);
    // Removing its only device also unloads the driver.
    EXPECT_EQ(sim::LoadedDriver(L"q57usbfn"), nullptr);
}

TEST(UsbPnp, WithoutADriverTheDeviceWaitsUninstalled)
{
    PDEVICE_OBJECT pdo = sim::PlugInUsbAudioDevice();
    sim::DeviceNodeInfo node{};
    ASSERT_TRUE(sim::DeviceNodeOf(pdo, &node));
    // No driver is registered in this test, so no AddDevice runs: the node stays short of Started
    // and nothing is attached above the bus's object.
    EXPECT_EQ(node.state, sim::DeviceNodeState::Initialized);
    EXPECT_EQ(pdo->AttachedDevice, nullptr);
    sim::UnplugUsbAudioDevice();
    EXPECT_TRUE(sim::DeviceTree().empty());
}

} // namespace
