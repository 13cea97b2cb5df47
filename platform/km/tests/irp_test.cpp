// IRPs through a device stack: completion order and IRQL, pending, more
// processing required, cancel, reuse, and the requests the I/O manager builds.
#include "io_test_stack.h"

#include <sim/io.h>
#include <sim/pool.h>
#include <sim/processor.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "case_name.h"

#include <thread>

namespace {

using iotest::Behaviour;
using iotest::CompletionCall;
using iotest::DeviceStack;
using iotest::Layer;

// The layered test drivers act on their configured Behaviour and don't read this code, so for them
// it only has to be well formed. METHOD_NEITHER means that no system buffer is involved.
constexpr ULONG kCode = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x801, METHOD_NEITHER, FILE_ANY_ACCESS);

// Reduces the log to layer numbers, so a test can check order and count in one match. An expected
// 1, 2, -1 reads as layer 1, then layer 2, then the originator.
std::vector<int> LayersOf(const std::vector<CompletionCall>& calls)
{
    std::vector<int> layers;
    for (const CompletionCall& call : calls) {
        layers.push_back(call.layer);
    }
    return layers;
}

// Bottom, middle with a routine, top with a routine; the originator's
// routine sits in the top device's location.
class ThreeLayers : public testing::Test
{
protected:
    // Index 0 is the bottom. Three devices make a StackSize of 3, so the IRP has three locations,
    // with the top device using 3 and the bottom one using 1.
    DeviceStack stack{{Layer{Behaviour::Pend}, Layer{Behaviour::ForwardWithRoutine},
                       Layer{Behaviour::ForwardWithRoutine}}};

    // Returns once the bottom layer has parked the IRP, because every dispatch routine runs inside
    // IoCallDriver and both upper layers hand STATUS_PENDING back. A later CompleteParked
    // therefore finds the IRP without waiting. The caller has to free the IRP after completion.
    PIRP Send()
    {
        PIRP irp = iotest::AllocateInternalControlIrp(stack, kCode);
        IoSetCompletionRoutine(irp, &iotest::OriginatorCompletion, NULL, TRUE, TRUE, TRUE);
        EXPECT_EQ(IoCallDriver(stack.Top(), irp), STATUS_PENDING);
        return irp;
    }
};

struct CompleterCase
{
    const char* name;
    KIRQL irql;
    // Completes from a fresh thread, which shows that the routines follow the completer and not
    // the sender.
    bool otherThread;
};
Q57_PRINT_CASE_AS_NAME(CompleterCase)

class CompletionRoutines : public ThreeLayers, public testing::WithParamInterface<CompleterCase>
{
};

TEST_P(CompletionRoutines, RunBottomUpAtTheCompletersIrqlWithTheirOwnDevice)
{
    PIRP irp = Send();
    EXPECT_EQ(sim::StateOfIrp(irp), sim::IrpState::InDriver);
    // No routine may run before the bottom layer completes. Taking the list here also leaves it
    // empty for the calls checked below.
    EXPECT_TRUE(iotest::TakeCompletionCalls().empty());

    if (GetParam().otherThread) {
        // The join ensures that every completion routine has returned before the log is read, and
        // keeps the captured references valid while the thread uses them.
        std::thread([&] { stack.CompleteParked(0, STATUS_SUCCESS, GetParam().irql); }).join();
    } else {
        stack.CompleteParked(0, STATUS_SUCCESS, GetParam().irql);
    }

    const std::vector<CompletionCall> calls = iotest::TakeCompletionCalls();
    ASSERT_THAT(LayersOf(calls), testing::ElementsAre(1, 2, -1));
    // Each routine gets the device of the layer that set it, not of the layer that completed,
    // although the routine is stored one location lower.
    EXPECT_EQ(calls[0].device, stack.Device(1));
    EXPECT_EQ(calls[1].device, stack.Device(2));
    EXPECT_EQ(calls[2].device, nullptr); // the originator has no location
    for (const CompletionCall& call : calls) {
        EXPECT_EQ(call.irql, GetParam().irql);
        // The pending mark climbs one layer at a time. The bottom marks location 1, so layer 1's
        // routine sees PendingReturned and marks location 2; layer 2's routine then marks location
        // 3, which is where the originator's routine sees it.
        EXPECT_TRUE(call.pendingReturned);
        EXPECT_EQ(call.status, STATUS_SUCCESS);
    }
    EXPECT_EQ(sim::StateOfIrp(irp), sim::IrpState::Reclaimed); // the originator's MPR
    // CompleteParked must put back the IRQL it raised; in the other-thread case this thread's
    // level was not touched.
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    IoFreeIrp(irp);
}

// IoCompleteRequest may be called up to DISPATCH_LEVEL, so the cases cover both ends of that
// range.
INSTANTIATE_TEST_SUITE_P(Completer, CompletionRoutines,
                         testing::Values(CompleterCase{"PassiveHere", PASSIVE_LEVEL, false},
                                         CompleterCase{"DispatchHere", DISPATCH_LEVEL, false},
                                         CompleterCase{"DispatchOnAnotherThread", DISPATCH_LEVEL,
                                                       true}),
                         sim::CaseName());

// The bottom layer finishes before IoCallDriver returns and marks nothing pending. The forwarding
// layer's routine therefore has no mark to pass on, and the final status comes back as the return
// value as well as in the IRP.
TEST(IrpCompletion, InlineCompletionReturnsItsStatusWithoutPendingReturned)
{
    DeviceStack stack{{Layer{Behaviour::CompleteInline, STATUS_DEVICE_NOT_CONNECTED},
                       Layer{Behaviour::ForwardWithRoutine}}};
    PIRP irp = iotest::AllocateInternalControlIrp(stack, kCode);
    IoSetCompletionRoutine(irp, &iotest::OriginatorCompletion, NULL, TRUE, TRUE, TRUE);

    EXPECT_EQ(IoCallDriver(stack.Top(), irp), STATUS_DEVICE_NOT_CONNECTED);

    const std::vector<CompletionCall> calls = iotest::TakeCompletionCalls();
    ASSERT_THAT(LayersOf(calls), testing::ElementsAre(1, -1));
    EXPECT_FALSE(calls[0].pendingReturned);
    EXPECT_FALSE(calls[1].pendingReturned);
    EXPECT_EQ(calls[1].status, STATUS_DEVICE_NOT_CONNECTED);
    IoFreeIrp(irp);
}

TEST(IrpCompletion, SkippedLocationsPropagatePendingReturnedToTheOriginator)
{
    // Both upper layers give their location back, so the bottom driver runs in location 3 of 3,
    // the very one that holds the originator's routine. Its IoMarkIrpPending is then seen by the
    // originator directly, with no routine in between to repeat it.
    DeviceStack stack{{Layer{Behaviour::Pend}, Layer{Behaviour::ForwardSkipping},
                       Layer{Behaviour::ForwardSkipping}}};
    PIRP irp = IoAllocateIrp(stack.Top()->StackSize, FALSE);
    IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    IoSetCompletionRoutine(irp, &iotest::OriginatorCompletion, NULL, TRUE, TRUE, TRUE);
    EXPECT_EQ(IoCallDriver(stack.Top(), irp), STATUS_PENDING);
    // Shows that the request really reached the bottom, since skipping layers leave no entry in
    // the log.
    EXPECT_EQ(stack.Extension(0).dispatched, 1u);

    stack.CompleteParked(0, STATUS_SUCCESS);

    const std::vector<CompletionCall> calls = iotest::TakeCompletionCalls();
    ASSERT_THAT(LayersOf(calls), testing::ElementsAre(-1));
    EXPECT_TRUE(calls[0].pendingReturned);
    IoFreeIrp(irp);
}

// Two completions are needed. The bottom layer's stops at the middle layer's signalling routine,
// which isn't logged; the middle layer then wakes and completes the IRP again, which runs the
// routines above it.
TEST(IrpCompletion, MoreProcessingRequiredStopsCompletionUntilTheDriverCompletesAgain)
{
    DeviceStack stack{{Layer{Behaviour::Pend}, Layer{Behaviour::ForwardAndWait},
                       Layer{Behaviour::ForwardWithRoutine}}};
    PIRP irp = iotest::AllocateInternalControlIrp(stack, kCode);
    IoSetCompletionRoutine(irp, &iotest::OriginatorCompletion, NULL, TRUE, TRUE, TRUE);
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    // A second thread is required because the middle layer blocks inside IoCallDriver until this
    // thread completes the bottom one. CompleteParked waits for the IRP to be parked, so the two
    // need no other synchronisation before it.
    std::thread caller([&] { status = IoCallDriver(stack.Top(), irp); });
    // The middle layer waits in its dispatch routine for the bottom one.
    stack.CompleteParked(0, STATUS_BUFFER_TOO_SMALL, DISPATCH_LEVEL);
    // The join also makes `status` readable here, as the other thread writes it without a lock.
    caller.join();

    EXPECT_EQ(status, STATUS_BUFFER_TOO_SMALL);
    // The middle layer records after its wait, then its completion runs the
    // routines above it, on the caller's thread.
    const std::vector<CompletionCall> calls = iotest::TakeCompletionCalls();
    ASSERT_THAT(LayersOf(calls), testing::ElementsAre(1, 2, -1));
    // The bottom completes at DISPATCH_LEVEL, yet this entry shows PASSIVE_LEVEL because it is
    // recorded by the waiting thread after it wakes, not by the routine that signalled it.
    EXPECT_EQ(calls[0].irql, PASSIVE_LEVEL);
    EXPECT_FALSE(calls[1].pendingReturned); // the middle layer did not pend
    EXPECT_EQ(calls[2].status, STATUS_BUFFER_TOO_SMALL);
    IoFreeIrp(irp);
}

TEST(IrpCompletion, RoutinesRunOnlyForTheOutcomesTheyAskFor)
{
    DeviceStack stack{{Layer{Behaviour::CompleteInline, STATUS_SUCCESS}}};
    for (const bool success : {true, false}) {
        PIRP irp = iotest::AllocateInternalControlIrp(stack, kCode);
        // Dispatch reads the status from the extension on each request, so one stack can serve
        // both rounds.
        stack.Extension(0).layer.status = success ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
        // The three flags stand for success, error and cancel, so only a failure runs the routine.
        // With STATUS_SUCCESS it is skipped, nothing is logged and the IRP ends as Completed. With
        // STATUS_UNSUCCESSFUL it runs, returns MORE_PROCESSING_REQUIRED and leaves the IRP
        // Reclaimed.
        IoSetCompletionRoutine(irp, &iotest::OriginatorCompletion, NULL, FALSE, TRUE, FALSE);
        IoCallDriver(stack.Top(), irp);
        EXPECT_EQ(iotest::TakeCompletionCalls().size(), success ? 0u : 1u);
        EXPECT_EQ(sim::StateOfIrp(irp),
                  success ? sim::IrpState::Completed : sim::IrpState::Reclaimed);
        // In both end states the IRP still belongs to the test, because one from IoAllocateIrp
        // isn't freed by completion.
        IoFreeIrp(irp);
    }
}

TEST(IrpCompletion, ReusedIrpGoesDownAgainFromTheTop)
{
    DeviceStack stack{
        {Layer{Behaviour::CompleteInline, STATUS_SUCCESS}, Layer{Behaviour::ForwardWithRoutine}}};
    PIRP irp = iotest::AllocateInternalControlIrp(stack, kCode);
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(sim::StateOfIrp(irp), sim::IrpState::NotSent);
        // Has to be repeated in each round, since IoReuseIrp clears the stack locations and the
        // routine with them.
        IoSetCompletionRoutine(irp, &iotest::OriginatorCompletion, NULL, TRUE, TRUE, TRUE);
        EXPECT_EQ(IoCallDriver(stack.Top(), irp), STATUS_SUCCESS);
        EXPECT_THAT(LayersOf(iotest::TakeCompletionCalls()), testing::ElementsAre(1, -1));
        // Allowed only because the originator's routine has stopped completion and taken the IRP
        // back. The status passed in becomes the IRP's new initial status.
        IoReuseIrp(irp, STATUS_NOT_SUPPORTED);
        EXPECT_EQ(irp->IoStatus.Status, STATUS_NOT_SUPPORTED);
        // With two devices StackCount is 2, so the position goes back to 3, one past the top, just
        // as after allocation.
        EXPECT_EQ(irp->CurrentLocation, irp->StackCount + 1);
        // The cleared location would otherwise carry major function 0, IRP_MJ_CREATE, for which
        // the test drivers register no dispatch routine.
        IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    }
    EXPECT_EQ(stack.Extension(0).dispatched, 3u);
    // Three trips down the stack were made with a single allocation.
    EXPECT_EQ(sim::IrpsAllocated(), 1u);
    IoFreeIrp(irp);
}

TEST(IrpCompletion, CompletionRoutineExCanFailAndHonoursItsFlags)
{
    DeviceStack stack{{Layer{Behaviour::CompleteInline, STATUS_SUCCESS}}};
    PDEVICE_OBJECT self = stack.Device(0);
    // One location more than the stack needs, 2 here, so that the sender has its own.
    PIRP irp = IoAllocateIrp(static_cast<CCHAR>(stack.Top()->StackSize + 1), FALSE);
    IoSetNextIrpStackLocation(irp); // a location of our own, as a driver has
    // The routine is called with the device found in the sender's own location. Without this
    // assignment it would not be `self`, which the last check compares.
    IoGetCurrentIrpStackLocation(irp)->DeviceObject = self;
    IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;

    // IoSetCompletionRoutineEx needs pool memory, unlike the plain form, so it can fail and its
    // result must be checked. The fault is cleared before the second attempt, which has to
    // succeed.
    sim::FailAllocationsWithTag(sim::PoolTag("IoCx"));
    EXPECT_EQ(
        IoSetCompletionRoutineEx(self, irp, &iotest::OriginatorCompletion, NULL, TRUE, TRUE, TRUE),
        STATUS_INSUFFICIENT_RESOURCES);
    sim::ClearPoolFaults();

    // Asks for the routine on success only. The layer completes with STATUS_SUCCESS, so exactly
    // one call is expected.
    ASSERT_EQ(IoSetCompletionRoutineEx(self, irp, &iotest::OriginatorCompletion, NULL, TRUE, FALSE,
                                       FALSE),
              STATUS_SUCCESS);
    EXPECT_EQ(IoCallDriver(stack.Top(), irp), STATUS_SUCCESS);
    const std::vector<CompletionCall> calls = iotest::TakeCompletionCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].device, self);
    IoFreeIrp(irp);
}

// ---------------------------------------------------------------- cancel

TEST(IrpCancel, CancelRoutineRunsAtDispatchLevelHoldingTheCancelLock)
{
    // The bottom layer parks the IRP and sets CancelParked on it, while the layer above shows that
    // a cancelled IRP still completes upwards in the normal way.
    DeviceStack stack{
        {Layer{Behaviour::PendWithCancelRoutine}, Layer{Behaviour::ForwardWithRoutine}}};
    PIRP irp = iotest::AllocateInternalControlIrp(stack, kCode);
    IoSetCompletionRoutine(irp, &iotest::OriginatorCompletion, NULL, TRUE, TRUE, TRUE);
    EXPECT_EQ(IoCallDriver(stack.Top(), irp), STATUS_PENDING);

    // Runs CancelParked on this thread before it returns; TRUE means that a cancel routine was
    // found and called. By then the IRP has been completed with STATUS_CANCELLED.
    EXPECT_TRUE(IoCancelIrp(irp));

    EXPECT_EQ(stack.Extension(0).cancelIrql, DISPATCH_LEVEL);
    // Sampled inside the routine before it released anything, so the one lock counted is the
    // cancel lock that IoCancelIrp acquired.
    EXPECT_EQ(stack.Extension(0).locksHeldInCancel, 1u);
    // CancelParked releases the lock with Irp->CancelIrql, which brings the thread back to the
    // level it had before the cancel.
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    EXPECT_EQ(sim::SpinLocksHeld(), 0u);
    EXPECT_TRUE(irp->Cancel);
    const std::vector<CompletionCall> calls = iotest::TakeCompletionCalls();
    ASSERT_THAT(LayersOf(calls), testing::ElementsAre(1, -1));
    EXPECT_EQ(calls[1].status, STATUS_CANCELLED);
    // Dispatch marked the IRP pending before setting the cancel routine, and a cancelled
    // completion must report that just like any other.
    EXPECT_TRUE(calls[1].pendingReturned);
    EXPECT_FALSE(IoCancelIrp(irp)); // no routine left
    IoFreeIrp(irp);
}

TEST(IrpCancel, WithoutACancelRoutineTheIrpIsOnlyMarked)
{
    DeviceStack stack{{Layer{Behaviour::Pend}}};
    PIRP irp = iotest::AllocateInternalControlIrp(stack, kCode);
    // Only on cancel: runs although the driver completes with success.
    IoSetCompletionRoutine(irp, &iotest::OriginatorCompletion, NULL, FALSE, FALSE, TRUE);
    EXPECT_EQ(IoCallDriver(stack.Top(), irp), STATUS_PENDING);

    // FALSE says only that there was no routine to call. The Cancel flag is set all the same, and
    // the driver keeps the IRP until it completes it itself.
    EXPECT_FALSE(IoCancelIrp(irp));
    EXPECT_TRUE(irp->Cancel);
    EXPECT_EQ(sim::StateOfIrp(irp), sim::IrpState::InDriver);

    stack.CompleteParked(0, STATUS_SUCCESS);
    // The cancel condition looks at the IRP's Cancel flag and not at its status, so the routine
    // runs even with STATUS_SUCCESS.
    EXPECT_EQ(iotest::TakeCompletionCalls().size(), 1u);
    IoFreeIrp(irp);
}

// The opposite outcome to the first cancel test. CompleteParked takes the routine out under the
// cancel lock, gets a non-null pointer back and so completes the IRP itself. The later cancel
// finds nothing to call, and a single logged call shows that the IRP was completed once.
TEST(IrpCancel, CompletingDriverThatClearsTheRoutineFirstWinsOverCancel)
{
    DeviceStack stack{{Layer{Behaviour::PendWithCancelRoutine}}};
    PIRP irp = iotest::AllocateInternalControlIrp(stack, kCode);
    IoSetCompletionRoutine(irp, &iotest::OriginatorCompletion, NULL, TRUE, TRUE, TRUE);
    EXPECT_EQ(IoCallDriver(stack.Top(), irp), STATUS_PENDING);

    stack.CompleteParked(0, STATUS_SUCCESS);
    EXPECT_FALSE(IoCancelIrp(irp));
    const std::vector<CompletionCall> calls = iotest::TakeCompletionCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].status, STATUS_SUCCESS);
    IoFreeIrp(irp);
}

// ---------------------------------------------------------------- built requests

struct BuiltCase
{
    const char* name;
    // Selects the major function: IRP_MJ_INTERNAL_DEVICE_CONTROL when TRUE, IRP_MJ_DEVICE_CONTROL
    // otherwise.
    BOOLEAN internal;
    ULONG method;
    // Reaches the driver as an input length of 1 instead of 0, which AnswerDispatch takes as the
    // signal to pend.
    bool pend;
};
Q57_PRINT_CASE_AS_NAME(BuiltCase)

class BuiltIoControl : public testing::TestWithParam<BuiltCase>
{
};

// Answers each I/O control with "reply" in the place its method uses.
NTSTATUS AnswerDispatch(PDEVICE_OBJECT DeviceObject, PIRP Irp);
// Plain globals suffice because the test thread writes this before it starts the completing
// thread, and thread creation orders the two accesses.
PIRP g_answerParked;
UCHAR g_answerMajor;
PVOID g_answerType3Input;

// METHOD_NEITHER passes the caller's own output pointer in UserBuffer, while the buffered method
// uses a system buffer whose contents are copied back on completion. The IRP must not be used
// after this returns, because completion can free it.
void Answer(PIRP irp)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    const ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
    PVOID out = METHOD_FROM_CTL_CODE(code) == METHOD_NEITHER ? irp->UserBuffer
                                                             : irp->AssociatedIrp.SystemBuffer;
    RtlCopyMemory(out, "reply", 6);
    irp->IoStatus.Status = STATUS_SUCCESS;
    // Five letters and the terminator make 6. For a buffered request this is also the number of
    // bytes copied back to the caller.
    irp->IoStatus.Information = 6;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
}

NTSTATUS AnswerDispatch(PDEVICE_OBJECT DeviceObject, PIRP Irp)
{
    UNREFERENCED_PARAMETER(DeviceObject);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
    g_answerMajor = stack->MajorFunction;
    g_answerType3Input = stack->Parameters.DeviceIoControl.Type3InputBuffer;
    const bool pend = stack->Parameters.DeviceIoControl.InputBufferLength == 1;
    if (pend) {
        // The mark and the parking come before the return, as the IRP has to be ready for whoever
        // completes it once STATUS_PENDING is reported.
        IoMarkIrpPending(Irp);
        g_answerParked = Irp;
        return STATUS_PENDING;
    }
    Answer(Irp);
    // A constant and not a read of Irp->IoStatus, because the IRP may already have been freed by
    // Answer.
    return STATUS_SUCCESS;
}

NTSTATUS AnswerEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath)
{
    UNREFERENCED_PARAMETER(RegistryPath);
    DriverObject->MajorFunction[IRP_MJ_DEVICE_CONTROL] = &AnswerDispatch;
    DriverObject->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = &AnswerDispatch;
    return STATUS_SUCCESS;
}

TEST_P(BuiltIoControl, SignalsTheEventFillsTheStatusBlockAndIsFreed)
{
    PDRIVER_OBJECT driver;
    ASSERT_EQ(sim::LoadDriver(&AnswerEntry, L"\\Driver\\answer", &driver), STATUS_SUCCESS);
    PDEVICE_OBJECT device;
    ASSERT_EQ(IoCreateDevice(driver, 0, NULL, FILE_DEVICE_UNKNOWN, 0, FALSE, &device),
              STATUS_SUCCESS);
    // Drops the pointer left by an earlier parameter case, whose IRP is gone.
    g_answerParked = nullptr;

    const ULONG code = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x810, GetParam().method, FILE_ANY_ACCESS);
    char input[1] = {'x'};
    char output[16] = {};
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    IO_STATUS_BLOCK iosb;
    iosb.Status = STATUS_UNSUCCESSFUL;
    iosb.Information = 0;
    // The input pointer is passed even when the length is 0, so the Type3InputBuffer check below
    // works for the inline cases too.
    PIRP irp = IoBuildDeviceIoControlRequest(code, device, input, GetParam().pend ? 1 : 0, output,
                                             sizeof output, GetParam().internal, &event, &iosb);
    ASSERT_NE(irp, nullptr);
    EXPECT_TRUE(sim::OutstandingIrps().at(0).builtByIoManager);

    // In the inline cases the IRP is already freed when this returns, so `irp` isn't used from
    // here on.
    NTSTATUS status = IoCallDriver(device, irp);
    if (GetParam().pend) {
        EXPECT_EQ(status, STATUS_PENDING);
        EXPECT_EQ(KeReadStateEvent(&event), 0);
        // Completes at DISPATCH_LEVEL on another thread, as a device's deferred work would. The
        // event must be unsignalled until then.
        std::thread([] {
            KIRQL old;
            KeRaiseIrql(DISPATCH_LEVEL, &old);
            Answer(g_answerParked);
            KeLowerIrql(old);
        }).join();
        EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, NULL),
                  STATUS_SUCCESS);
        // STATUS_PENDING was only the interim answer, and the final one is in the status block.
        // Copying it lets both kinds of case share the checks below.
        status = iosb.Status;
    }
    EXPECT_EQ(status, STATUS_SUCCESS);
    // Still signalled after the wait, because a notification event isn't reset by the thread it
    // releases.
    EXPECT_EQ(KeReadStateEvent(&event), 1);
    EXPECT_EQ(iosb.Status, STATUS_SUCCESS);
    EXPECT_EQ(iosb.Information, 6u);
    EXPECT_STREQ(output, "reply");
    EXPECT_EQ(g_answerMajor,
              GetParam().internal ? IRP_MJ_INTERNAL_DEVICE_CONTROL : IRP_MJ_DEVICE_CONTROL);
    // METHOD_NEITHER hands the driver the caller's raw input pointer; for the buffered method this
    // field is expected to stay null.
    EXPECT_EQ(g_answerType3Input, GetParam().method == METHOD_NEITHER ? input : nullptr);
    // The test makes no IoFreeIrp call: the I/O manager frees the requests it builds when they
    // complete, and a second free would be an error.
    EXPECT_TRUE(sim::OutstandingIrps().empty());

    IoDeleteDevice(device);
    sim::UnloadDriver(driver);
}

INSTANTIATE_TEST_SUITE_P(
    Methods, BuiltIoControl,
    testing::Values(BuiltCase{"ExternalBufferedInline", FALSE, METHOD_BUFFERED, false},
                    BuiltCase{"ExternalBufferedPending", FALSE, METHOD_BUFFERED, true},
                    BuiltCase{"InternalNeitherInline", TRUE, METHOD_NEITHER, false},
                    BuiltCase{"InternalNeitherPending", TRUE, METHOD_NEITHER, true}),
    sim::CaseName());

// The originator's routine returns MORE_PROCESSING_REQUIRED, which halts completion before the I/O
// manager's final steps. The event, status block and freeing therefore all wait until the caller
// completes the IRP again.
TEST(BuiltRequests, ReclaimedByTheCallersRoutineFinishWhenCompletedAgain)
{
    DeviceStack stack{{Layer{Behaviour::CompleteInline, STATUS_SUCCESS}}};
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    IO_STATUS_BLOCK iosb;
    iosb.Status = STATUS_UNSUCCESSFUL;
    PIRP irp =
        IoBuildDeviceIoControlRequest(kCode, stack.Top(), NULL, 0, NULL, 0, TRUE, &event, &iosb);
    ASSERT_NE(irp, nullptr);
    IoSetCompletionRoutine(irp, &iotest::OriginatorCompletion, NULL, TRUE, TRUE, TRUE);
    EXPECT_EQ(IoCallDriver(stack.Top(), irp), STATUS_SUCCESS);
    EXPECT_EQ(sim::StateOfIrp(irp), sim::IrpState::Reclaimed);
    EXPECT_EQ(KeReadStateEvent(&event), 0);

    // Resumes beyond the routine that stopped it and performs those final steps, so `irp` is
    // invalid afterwards.
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    EXPECT_EQ(KeReadStateEvent(&event), 1);
    EXPECT_EQ(iosb.Status, STATUS_SUCCESS);
    EXPECT_TRUE(sim::OutstandingIrps().empty());
    // Empties the log of the one call made above; its contents aren't checked here.
    iotest::TakeCompletionCalls();
}

TEST(BuiltRequests, FailWithoutPoolAndLeaveNothing)
{
    DeviceStack stack{{Layer{Behaviour::CompleteInline}}};
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    IO_STATUS_BLOCK iosb;
    char buffer[8] = {};
    // The buffered method with a non-empty buffer makes the build need pool for a system buffer
    // too. When that fails the whole build must return null and keep no IRP behind.
    sim::FailAllocationsWithTag(sim::PoolTag("IrSb"));
    EXPECT_EQ(IoBuildDeviceIoControlRequest(
                  CTL_CODE(FILE_DEVICE_UNKNOWN, 1, METHOD_BUFFERED, FILE_ANY_ACCESS), stack.Top(),
                  buffer, sizeof buffer, buffer, sizeof buffer, FALSE, &event, &iosb),
              nullptr);
    // Cleared between the two attempts so that the second fails only because of its own tag.
    sim::ClearPoolFaults();
    sim::FailAllocationsWithTag(sim::PoolTag("Irp "));
    EXPECT_EQ(IoBuildSynchronousFsdRequest(IRP_MJ_READ, stack.Top(), buffer, sizeof buffer, NULL,
                                           &event, &iosb),
              nullptr);
    sim::ClearPoolFaults();
    EXPECT_TRUE(sim::OutstandingIrps().empty());
}

TEST(BuiltRequests, SynchronousReadOfABufferedDeviceCopiesBack)
{
    DeviceStack stack{{Layer{Behaviour::Pend}}};
    // Must be set before the request is built, since the build reads the device's flags to decide
    // whether the read goes through a system buffer.
    stack.Top()->Flags |= DO_BUFFERED_IO;
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    IO_STATUS_BLOCK iosb;
    char buffer[8] = {};
    LARGE_INTEGER offset;
    offset.QuadPart = 512;
    PIRP irp = IoBuildSynchronousFsdRequest(IRP_MJ_READ, stack.Top(), buffer, sizeof buffer,
                                            &offset, &event, &iosb);
    ASSERT_NE(irp, nullptr);
    ASSERT_EQ(IoCallDriver(stack.Top(), irp), STATUS_PENDING);
    // Valid because the layer has only parked the IRP, so its location is still the current one
    // and holds the length and offset given to the build.
    PIO_STACK_LOCATION location = IoGetCurrentIrpStackLocation(irp);
    EXPECT_EQ(location->Parameters.Read.Length, sizeof buffer);
    EXPECT_EQ(location->Parameters.Read.ByteOffset.QuadPart, 512);
    // The test plays the device here, filling all 8 bytes, terminator included, of the system
    // buffer.
    RtlCopyMemory(irp->AssociatedIrp.SystemBuffer, "1234567", 8);
    irp->IoStatus.Information = 4; // only four bytes were read
    // Sets only the status and leaves Information at 4, so four of the eight bytes are copied
    // back. The caller's buffer began as zeros, which is why it then reads as "1234".
    stack.CompleteParked(0, STATUS_SUCCESS);
    EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, NULL), STATUS_SUCCESS);
    EXPECT_EQ(iosb.Information, 4u);
    EXPECT_STREQ(buffer, "1234");
}

} // namespace
