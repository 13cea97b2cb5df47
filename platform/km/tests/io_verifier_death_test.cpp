// The I/O manager's verifier checks, each caught in a death test.
#include "io_test_stack.h"

#include "verifier_stops.h"
#include <sim/io.h>

#include <gtest/gtest.h>

namespace {

using iotest::Behaviour;
using iotest::DeviceStack;
using iotest::Layer;
using sim::Rule;

using kmtest::VerifierStops;
using kmtest::ViolationCase;

// Sends without an originator's routine and ignores the returned status. The pointer stays usable
// afterwards: a Pend layer still holds the IRP, and a CompleteInline layer has finished it without
// freeing it.
PIRP SendTo(DeviceStack& stack)
{
    PIRP irp = iotest::AllocateInternalControlIrp(stack, 0);
    IoCallDriver(stack.Top(), irp);
    return irp;
}

// Frees the IRP and then returns STATUS_SUCCESS, the same value as STATUS_CONTINUE_COMPLETION, so
// completion carries on with an IRP that is gone. A routine that frees its IRP has to return
// STATUS_MORE_PROCESSING_REQUIRED.
NTSTATUS FreeingCompletion(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context)
{
    UNREFERENCED_PARAMETER(DeviceObject);
    UNREFERENCED_PARAMETER(Context);
    IoFreeIrp(Irp);
    return STATUS_SUCCESS;
}

// Registers no dispatch routines; the object cases need a driver only as an owner for devices and
// send it no requests.
NTSTATUS EmptyEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath)
{
    UNREFERENCED_PARAMETER(DriverObject);
    UNREFERENCED_PARAMETER(RegistryPath);
    return STATUS_SUCCESS;
}

// Each case pairs a lambda that breaks one rule with the Rule expected to catch it. The steps
// before the offending call have to obey the other rules, or a different stop would come first.
INSTANTIATE_TEST_SUITE_P(
    Irp, VerifierStops,
    testing::Values(
        ViolationCase{"CompletedTwice",
                      [] {
                          DeviceStack stack{{Layer{Behaviour::CompleteInline}}};
                          // The layer completes the IRP inside IoCallDriver, so SendTo returns one
                          // that is already finished and this call is the second completion.
                          IoCompleteRequest(SendTo(stack), IO_NO_INCREMENT);
                      },
                      Rule::IrpCompletedTwice},
        ViolationCase{"CompletedBeforeBeingSent",
                      [] {
                          // No driver has received this IRP, so its current location is still one
                          // past the end, 2 for a single location. That is also where a finished
                          // IRP stands, and the expected rule is the same as for a double
                          // completion.
                          PIRP irp = IoAllocateIrp(1, FALSE);
                          irp->IoStatus.Status = STATUS_SUCCESS;
                          IoCompleteRequest(irp, IO_NO_INCREMENT);
                      },
                      Rule::IrpCompletedTwice},
        ViolationCase{"CompletedWithStatusPending",
                      [] {
                          DeviceStack stack{{Layer{Behaviour::Pend}}};
                          PIRP irp = SendTo(stack);
                          // The Pend layer leaves the IRP legitimately in a driver's hands, so the
                          // status is the only thing wrong. STATUS_PENDING says that a request is
                          // unfinished and can't be its final result.
                          irp->IoStatus.Status = STATUS_PENDING;
                          IoCompleteRequest(irp, IO_NO_INCREMENT);
                      },
                      Rule::IrpCompletedWithPending},
        ViolationCase{"CompletedWithItsCancelRoutineSet",
                      [] {
                          DeviceStack stack{{Layer{Behaviour::PendWithCancelRoutine}}};
                          PIRP irp = SendTo(stack);
                          irp->IoStatus.Status = STATUS_SUCCESS;
                          // Completes directly instead of through CompleteParked, which would have
                          // cleared the cancel routine first.
                          IoCompleteRequest(irp, IO_NO_INCREMENT);
                      },
                      Rule::IrpCompletedWithCancelRoutine},
        ViolationCase{"FreedWhileADriverOwnsIt",
                      [] {
                          DeviceStack stack{{Layer{Behaviour::Pend}}};
                          // The layer has marked the IRP pending and parked it, so it is the
                          // driver's and not the sender's to free.
                          IoFreeIrp(SendTo(stack));
                      },
                      Rule::IrpFreedInDriver},
        ViolationCase{"FreedByACompletionRoutineThatLetsCompletionGoOn",
                      [] {
                          DeviceStack stack{{Layer{Behaviour::CompleteInline}}};
                          PIRP irp = iotest::AllocateInternalControlIrp(stack, 0);
                          // With no location for the caller, the routine lands in the only
                          // device's location and runs when that layer completes inline.
                          IoSetCompletionRoutine(irp, &FreeingCompletion, NULL, TRUE, TRUE, TRUE);
                          IoCallDriver(stack.Top(), irp);
                      },
                      Rule::IrpFreedInDriver},
        ViolationCase{"SentWithNoStackLocationLeft",
                      [] {
                          DeviceStack stack{{Layer{Behaviour::CompleteInline}}};
                          PIRP irp = IoAllocateIrp(1, FALSE);
                          // Moves the current location from 2 to 1. IoCallDriver must step down
                          // once more, to 0, where no location exists.
                          IoSetNextIrpStackLocation(irp); // the only one, taken by the caller
                          IoCallDriver(stack.Top(), irp);
                      },
                      Rule::IrpNoMoreStackLocations},
        ViolationCase{"AllocatedWithoutStackLocations", [] { IoAllocateIrp(0, FALSE); },
                      Rule::IrpNoMoreStackLocations},
        ViolationCase{"PendingReturnedWithoutIoMarkIrpPending",
                      [] {
                          Layer bottom{Behaviour::Pend};
                          // Dispatch still returns STATUS_PENDING but skips IoMarkIrpPending, so
                          // the return value and the IRP disagree. CompleteParked then completes
                          // from the bottom layer, where the mark is missing.
                          bottom.markPending = false;
                          DeviceStack stack{{bottom, Layer{Behaviour::ForwardWithRoutine}}};
                          SendTo(stack);
                          stack.CompleteParked(0, STATUS_SUCCESS);
                      },
                      Rule::IrpPendingNotMarked},
        ViolationCase{"CompletionRoutineDropsPendingReturned",
                      [] {
                          Layer middle{Behaviour::ForwardWithRoutine};
                          // The bottom layer marks the IRP correctly, and the middle one passes
                          // STATUS_PENDING up from IoCallDriver. Its routine sees PendingReturned
                          // but doesn't repeat the mark, so the mark is lost above it.
                          middle.propagatePending = false;
                          DeviceStack stack{
                              {Layer{Behaviour::Pend}, middle, Layer{Behaviour::ForwardSkipping}}};
                          SendTo(stack);
                          stack.CompleteParked(0, STATUS_SUCCESS);
                      },
                      Rule::IrpPendingNotPropagated},
        ViolationCase{"SendingSomethingThatIsNotAnIrp",
                      [] {
                          DeviceStack stack{{Layer{Behaviour::CompleteInline}}};
                          // Zero-filled static storage that has been through neither IoAllocateIrp
                          // nor IoInitializeIrp, so it lacks the header of a real IRP.
                          static IRP notAnIrp;
                          IoCallDriver(stack.Top(), &notAnIrp);
                      },
                      Rule::ObjectNotInitialized}),
    sim::CaseName());

INSTANTIATE_TEST_SUITE_P(
    Objects, VerifierStops,
    testing::Values(ViolationCase{"DriverUnloadedWithItsDevices",
                                  [] {
                                      PDRIVER_OBJECT driver;
                                      sim::LoadDriver(&EmptyEntry, L"\\Driver\\left", &driver);
                                      PDEVICE_OBJECT device;
                                      IoCreateDevice(driver, 0, NULL, FILE_DEVICE_UNKNOWN, 0, FALSE,
                                                     &device);
                                      // The device just created is still owned by the driver.
                                      // DeviceStack's destructor shows the accepted order,
                                      // deleting the device first.
                                      sim::UnloadDriver(driver);
                                  },
                                  Rule::DriverUnloadedWithDevices},
                    ViolationCase{"DeviceCreatedAtDispatchLevel",
                                  [] {
                                      PDRIVER_OBJECT driver;
                                      sim::LoadDriver(&EmptyEntry, L"\\Driver\\high", &driver);
                                      KIRQL old;
                                      // Raised only after LoadDriver, so that device creation,
                                      // which requires PASSIVE_LEVEL, is the one call made too
                                      // high. The IRQL is not lowered again because the case is
                                      // expected to stop at IoCreateDevice.
                                      KeRaiseIrql(DISPATCH_LEVEL, &old);
                                      PDEVICE_OBJECT device;
                                      IoCreateDevice(driver, 0, NULL, FILE_DEVICE_UNKNOWN, 0, FALSE,
                                                     &device);
                                  },
                                  Rule::IrqlTooHigh},
                    ViolationCase{"DeviceDeletedTwice",
                                  [] {
                                      PDRIVER_OBJECT driver;
                                      sim::LoadDriver(&EmptyEntry, L"\\Driver\\twice", &driver);
                                      PDEVICE_OBJECT device;
                                      IoCreateDevice(driver, 0, NULL, FILE_DEVICE_UNKNOWN, 0, FALSE,
                                                     &device);
                                      IoDeleteDevice(device);
                                      // Nothing is attached to the device or holds it, so the
                                      // first delete ends it and the second is handed an object
                                      // that is no longer valid.
                                      IoDeleteDevice(device);
                                  },
                                  Rule::ObjectNotInitialized}),
    sim::CaseName());

} // namespace
