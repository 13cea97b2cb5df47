// Two small drivers for the PnP and power managers' tests: a bus driver on
// a root device that reports one child, and a function driver for that
// child with a remove lock, a device interface and a power policy. Each
// logs what it sees ("func START", "bus S-SET 4", "child D-SET 4").
#pragma once

#include <wdm.h>

#include <string>
#include <vector>

namespace pnptest {

extern const GUID kTestInterfaceClass;
constexpr wchar_t kBusDeviceId[] = L"ROOT\\Q57TBUS";
constexpr wchar_t kChildDeviceId[] = L"Q57TBUS\\CHILD";

// Knobs the tests turn before the drivers see the IRP concerned.
struct Knobs
{
    bool childPresent = true; // the bus reports its child
    bool funcVetoesQueryRemove = false;
    bool busVetoesQueryRemove = false;
    bool funcVetoesQueryStop = false;
    bool funcVetoesQueryPower = false;
    bool funcFailsStart = false;
    // Faults the verifier must stop.
    bool funcKeepsRemove = false;     // completes REMOVE without passing it down
    bool funcFailsSurprise = false;   // fails SURPRISE_REMOVAL
    bool funcFailsAndPasses = false;  // fails QUERY_CAPABILITIES and passes it down
    bool childAnswersInvalid = false; // QUERY_DEVICE_TEXT: INVALID_DEVICE_REQUEST
    bool childLeavesStart = false;    // completes START with the status it came with
    bool childFailsSystemSet = false;
    bool funcLeaksRemoveLock = false; // one acquisition never released
};
Knobs& TheKnobs();

std::vector<std::string> Log();
void ClearLog();

// Registers "q57tbus" for the root device and "q57tfunc" for its child.
void RegisterTestDrivers();
PDEVICE_OBJECT PlugInTestBus();

PDEVICE_OBJECT BusFdo();
PDEVICE_OBJECT ChildPdo();
PDEVICE_OBJECT FuncFdo();
PIO_REMOVE_LOCK FuncRemoveLock();
int DriverEntries(const char* driver); // "bus" or "func"
int Unloads(const char* driver);

// The adapter the child's standard bus interface hands out.
PDMA_ADAPTER ChildDmaAdapter();
int ChildInterfaceReferences(); // references taken minus released

} // namespace pnptest
