// The PnP, power and remove-lock checks of the verifier, each caught in a
// death test.
#include "pnp_test_drivers.h"
#include "verifier_stops.h"

#include <sim/pnp.h>
#include <sim/power.h>

namespace {

using kmtest::VerifierStops;
using kmtest::ViolationCase;
using pnptest::TheKnobs;
using sim::Rule;

// Plugs in the test bus with one knob turned. The knob is set before the plug-in because several
// faults already strike while the devices are being started. Returns the device that the removal
// cases unplug or remove.
PDEVICE_OBJECT PlugWith(void (*turn)(pnptest::Knobs&))
{
    pnptest::RegisterTestDrivers();
    turn(TheKnobs());
    return pnptest::PlugInTestBus();
}

// A PnP IRP has to start out as STATUS_NOT_SUPPORTED, so that a driver stack which ignores it does
// not appear to have handled it. This one claims success from the start.
void SendPnpWithSuccessStatus()
{
    PlugWith([](pnptest::Knobs&) {});
    PIRP irp = IoAllocateIrp(pnptest::FuncFdo()->StackSize, FALSE);
    IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_PNP;
    IoGetNextIrpStackLocation(irp)->MinorFunction = IRP_MN_QUERY_PNP_DEVICE_STATE;
    irp->IoStatus.Status = STATUS_SUCCESS;
    IoCallDriver(pnptest::FuncFdo(), irp);
}

void PowerIrpAtDispatchLevel()
{
    PlugWith([](pnptest::Knobs&) {});
    PIRP irp = IoAllocateIrp(pnptest::FuncFdo()->StackSize, FALSE);
    // The correct initial status, so that the IRQL is the only rule broken.
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_POWER;
    next->MinorFunction = IRP_MN_QUERY_POWER;
    next->Parameters.Power.Type = DevicePowerState;
    next->Parameters.Power.State.DeviceState = PowerDeviceD3;
    KIRQL old;
    // Raised only around the send, since plugging in needs a lower level. It is not lowered again,
    // because the violation is expected to end the case in PoCallDriver.
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    PoCallDriver(pnptest::FuncFdo(), irp);
}

void ReleaseWithoutAcquire()
{
    IO_REMOVE_LOCK lock;
    IoInitializeRemoveLock(&lock, 0x74736554, 0, 0);
    IoReleaseRemoveLock(&lock, nullptr);
}

// The first release and wait is valid: it gives back the single acquire, so there is nothing left
// to wait for. The second call breaks the rule.
void ReleaseAndWaitTwice()
{
    IO_REMOVE_LOCK lock;
    IoInitializeRemoveLock(&lock, 0x74736554, 0, 0);
    IoAcquireRemoveLock(&lock, nullptr);
    IoReleaseRemoveLockAndWait(&lock, nullptr);
    IoReleaseRemoveLockAndWait(&lock, nullptr);
}

// Cases that only call PlugWith expect the stop during the plug-in itself. The others need a
// working stack first and break the rule in a later step.
INSTANTIATE_TEST_SUITE_P(
    Pnp, VerifierStops,
    testing::Values(
        ViolationCase{"PnpIrpSentWithoutNotSupported", &SendPnpWithSuccessStatus,
                      Rule::PnpIrpInitialStatus},
        ViolationCase{"FailedIrpPassedDown",
                      [] { PlugWith([](pnptest::Knobs& k) { k.funcFailsAndPasses = true; }); },
                      Rule::PnpIrpFailedAndPassedDown},
        ViolationCase{"NotSupportedTurnedIntoInvalidRequest",
                      [] { PlugWith([](pnptest::Knobs& k) { k.childAnswersInvalid = true; }); },
                      Rule::PnpIrpNotSupportedChanged},
        ViolationCase{"StartNobodyHandled",
                      [] { PlugWith([](pnptest::Knobs& k) { k.childLeavesStart = true; }); },
                      Rule::PnpIrpNotHandled},
        ViolationCase{"SurpriseRemovalFailed",
                      [] {
                          // The surprise knob has no effect on the plug-in. It counts once the
                          // device disappears, when the function driver fails an IRP that drivers
                          // are not allowed to fail.
                          sim::UnplugRootDevice(
                              PlugWith([](pnptest::Knobs& k) { k.funcFailsSurprise = true; }));
                      },
                      Rule::PnpIrpMustNotFail},
        ViolationCase{"RemoveKeptByTheFunctionDriver",
                      [] {
                          // An orderly removal this time. The function driver has to hand the
                          // remove IRP on to the drivers below it but keeps it.
                          sim::RemoveDevice(
                              PlugWith([](pnptest::Knobs& k) { k.funcKeepsRemove = true; }));
                      },
                      Rule::PnpIrpNotPassedDown},
        ViolationCase{"DeviceDeletedWhileAttached",
                      [] {
                          // No knob is turned: the drivers behave, and the fault is the deletion
                          // of a function device that is still attached in its stack.
                          PlugWith([](pnptest::Knobs&) {});
                          IoDeleteDevice(pnptest::FuncFdo());
                      },
                      Rule::DeviceDeletedWhileAttached},
        ViolationCase{"RemoveLockReleasedWithoutAcquire", &ReleaseWithoutAcquire,
                      Rule::RemoveLockReleasedWithoutAcquire},
        ViolationCase{"RemoveLockReleasedAndWaitedTwice", &ReleaseAndWaitTwice,
                      Rule::RemoveLockReleasedAndWaitedTwice},
        ViolationCase{"PowerIrpAtDispatchToPagable", &PowerIrpAtDispatchLevel,
                      Rule::PowerIrpAtDispatchToPagable},
        ViolationCase{"SystemSetPowerFailed",
                      [] {
                          PlugWith([](pnptest::Knobs& k) { k.childFailsSystemSet = true; });
                          // Sends the system power change that the knob makes the child fail.
                          sim::SetSystemPowerState(PowerSystemSleeping3);
                      },
                      Rule::PowerSystemSetFailed}),
    sim::CaseName());

} // namespace
