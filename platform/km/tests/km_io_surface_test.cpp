/*
 * Drives the probe filter through the simulated I/O manager on a stack of two devices, a minimal
 * bus device with the filter attached above it. A single test covers loading, requests,
 * cancellation, ticking, workers and teardown in that order, because later steps use what earlier
 * ones leave behind: the ticks set the event that the worker thread waits for. Time is virtual, so
 * tick counts are exact.
 */
#include "km_io_probe.h"

#include <sim/clock.h>
#include <sim/debug_output.h>
#include <sim/io.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>

namespace {

// The device below the probe's filter: completes internal requests.
NTSTATUS BusInternalControl(PDEVICE_OBJECT DeviceObject, PIRP Irp)
{
    UNREFERENCED_PARAMETER(DeviceObject);
    Irp->IoStatus.Status = STATUS_SUCCESS;
    IoCompleteRequest(Irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
}

NTSTATUS BusEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath)
{
    UNREFERENCED_PARAMETER(RegistryPath);
    DriverObject->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = &BusInternalControl;
    return STATUS_SUCCESS;
}

TEST(KernelIoSurface, FilterDriverCodeRunsOnTheStandIn)
{
    PDRIVER_OBJECT bus;
    ASSERT_EQ(sim::LoadDriver(&BusEntry, L"\\Driver\\probebus", &bus), STATUS_SUCCESS);
    PDEVICE_OBJECT pdo;
    ASSERT_EQ(IoCreateDevice(bus, 0, NULL, FILE_DEVICE_BUS_EXTENDER, 0, FALSE, &pdo),
              STATUS_SUCCESS);
    // Set before AddDevice, since ProbeAddFilter copies the flag while attaching.
    pdo->Flags |= DO_BUFFERED_IO;
    PDRIVER_OBJECT probe;
    ASSERT_EQ(sim::LoadDriver(&ProbeDriverEntry, L"\\Driver\\q57probe", &probe), STATUS_SUCCESS);
    ASSERT_EQ(probe->DriverExtension->AddDevice(probe, pdo), STATUS_SUCCESS);
    PDEVICE_OBJECT filter = pdo->AttachedDevice;
    ASSERT_NE(filter, nullptr);
    EXPECT_NE(filter->Flags & DO_BUFFERED_IO, 0u);
    EXPECT_EQ(filter->Flags & DO_DEVICE_INITIALIZING, 0u);

    char reply[8] = {};
    EXPECT_EQ(ProbeEcho(filter, reply, sizeof reply), STATUS_SUCCESS);
    EXPECT_STREQ(reply, "echo");
    EXPECT_EQ(ProbeEcho(filter, reply, 2), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(ProbeOwnIrp(filter), STATUS_SUCCESS);

    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IO_STATUS_BLOCK iosb;
    PIRP pended = IoBuildDeviceIoControlRequest(IOCTL_PROBE_PEND, filter, NULL, 0, NULL, 0, FALSE,
                                                &done, &iosb);
    ASSERT_EQ(IoCallDriver(filter, pended), STATUS_PENDING);
    EXPECT_TRUE(ProbeCancelPending(filter));
    // The cancel routine completes the request inside ProbeCancelPending, so the event and status
    // block are already filled in without a wait.
    EXPECT_EQ(KeReadStateEvent(&done), 1);
    EXPECT_EQ(iosb.Status, STATUS_CANCELLED);

    ProbeStartTicking(filter, 10);
    // With a 10 ms period the timer expires at 10, 20 and 30 ms; the next expiry, at 40, lies
    // beyond the 35.
    sim::Advance(std::chrono::milliseconds(35));
    EXPECT_EQ(static_cast<PPROBE_EXTENSION>(filter->DeviceExtension)->ticks, 3);
    ProbeStopTicking(filter);
    ASSERT_EQ(sim::DebugLines().size(), 1u);
    EXPECT_EQ(sim::DebugLines()[0].text, "ProbeStopTicking after 3 ticks");
    // The probe's thread delays on the virtual clock, which moves only when
    // the test moves it.
    std::future<NTSTATUS> workers = std::async(std::launch::async, ProbeRunWorkers, filter);
    // ProbeRunWorkers blocks its own thread, so this one keeps moving the clock by 1 ms until the
    // result is ready.
    while (workers.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
        sim::Advance(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(workers.get(), STATUS_SUCCESS);

    // Teardown runs from the top down: the filter detaches before the device under it is deleted,
    // and both devices go before their drivers.
    ProbeRemoveFilter(filter);
    IoDeleteDevice(pdo);
    sim::UnloadDriver(probe);
    sim::UnloadDriver(bus);
}

} // namespace
