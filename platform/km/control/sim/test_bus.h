// A bus driver of a test's own: one physical device object whose PnP state
// changes and power requests all succeed, for a function driver the test
// attaches itself. Query-interface requests and the removal go to the
// test's hooks.
#pragma once

#include <wdm.h>

namespace sim {

struct TestBusHooks
{
    // IRP_MN_QUERY_INTERFACE: the answer, from the status the request came with.
    NTSTATUS (*queryInterface)(PIO_STACK_LOCATION stack, NTSTATUS status);
    // IRP_MN_REMOVE_DEVICE, before it succeeds; may be null.
    void (*removed)();
};

struct TestBus
{
    PDRIVER_OBJECT driver = nullptr;
    PDEVICE_OBJECT pdo = nullptr;
};

// Loads the bus driver under `driverName` and creates its device.
NTSTATUS CreateTestBus(const wchar_t* driverName, const TestBusHooks& hooks, TestBus* bus);
// Deletes the device and unloads the driver; what is already gone stays so.
void DestroyTestBus(TestBus* bus);

} // namespace sim
