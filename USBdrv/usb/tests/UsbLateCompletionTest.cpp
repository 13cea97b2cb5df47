// A lower device that does not give cancelled transfers back: the stop's
// wait runs out, the stream's records stay until its transfers return, and
// no start reuses their request packets meanwhile.
#include "USBdrv/engine/tests/EngineRig.h"
#include "USBdrv/usb/UsbStream.h"

#include <sim/io.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

std::vector<PIRP> g_held;
PDEVICE_OBJECT g_holder = nullptr;

NTSTATUS HoldTransfer(PDEVICE_OBJECT, PIRP irp)
{
    IoMarkIrpPending(irp);
    g_held.push_back(irp);
    return STATUS_PENDING;
}

NTSTATUS HolderEntry(PDRIVER_OBJECT driver, PUNICODE_STRING)
{
    driver->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = HoldTransfer;
    return IoCreateDevice(driver, 0, NULL, FILE_DEVICE_UNKNOWN, 0, FALSE, &g_holder);
}

TEST(UsbLateCompletionTest, AStreamTheBusKeepsPastTheStopsWaitIsFreedOnlyWhenItsTransfersReturn)
{
    PDRIVER_OBJECT driver = nullptr;
    ASSERT_EQ(STATUS_SUCCESS, sim::LoadDriver(HolderEntry, L"\\Driver\\q57holder", &driver));
    g_held.clear();
    {
        CEngineRig rig;
        ASSERT_EQ(STATUS_SUCCESS, rig.Open(48000, 256, 2));
        CUsbCommon& engine = rig.m_engine;
        // Started on the device; from here its requests go to the holder,
        // until the end gives the engine its device back for the teardown.
        engine.InitUsbState(g_holder);

        // An output stream as the start leaves it, on a pipe of our own.
        USBD_PIPE_INFORMATION pipe = {};
        pipe.EndpointAddress = 0x03;
        pipe.PipeType = UsbdPipeTypeIsochronous;
        pipe.PipeHandle = &pipe;
        auto* stream = static_cast<UsbStream*>(ExAllocatePool(NonPagedPool, sizeof(UsbStream)));
        RtlZeroMemory(stream, sizeof(*stream));
        stream->engine = &engine;
        stream->direction = DRVDIR_OUTPUT;
        stream->pipe = &pipe;
        KeInitializeEvent(&stream->drained, NotificationEvent, FALSE);
        ASSERT_EQ(STATUS_SUCCESS, engine.CreateTransfer(DRVDIR_OUTPUT, stream, 0));
        ASSERT_EQ(STATUS_SUCCESS, engine.CreateTransfer(DRVDIR_OUTPUT, stream, 1));
        engine.m_outputStream = stream;
        ASSERT_EQ(2u, g_held.size());

        std::atomic<bool> stopped{false};
        std::thread stopper([&] {
            engine.StopStreams();
            stopped = true;
        });
        while (!stopped) {
            CEngineRig::AdvanceMs(100);
            std::this_thread::yield();
        }
        stopper.join();
        EXPECT_EQ(nullptr, engine.m_outputStream);
        EXPECT_EQ(stream, engine.m_parkedStreams[DRVDIR_OUTPUT]);
        EXPECT_EQ(STATUS_DEVICE_BUSY, engine.StartStreams());
        EXPECT_EQ(STATUS_INVALID_PARAMETER, engine.SelectZeroBandwidth());

        // The late completions find the stream's records intact and let go.
        KIRQL oldIrql;
        KeRaiseIrql(DISPATCH_LEVEL, &oldIrql);
        for (PIRP irp : g_held) {
            irp->IoStatus.Status = STATUS_CANCELLED;
            IoCompleteRequest(irp, IO_NO_INCREMENT);
        }
        KeLowerIrql(oldIrql);
        g_held.clear();

        EXPECT_EQ(STATUS_SUCCESS, engine.StopStreams());
        EXPECT_EQ(nullptr, engine.m_parkedStreams[DRVDIR_OUTPUT]);
        engine.FreeTransferRequests();
        EXPECT_EQ(nullptr, engine.m_transferIrps[DRVDIR_OUTPUT][0]);
        engine.InitUsbState(rig.m_lowerDevice);
    }
    IoDeleteDevice(g_holder);
    sim::UnloadDriver(driver);
}

} // namespace
