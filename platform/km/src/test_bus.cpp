// The test's bus: its hooks live in the device's extension.

#include <sim/io.h>
#include <sim/test_bus.h>

namespace {

const sim::TestBusHooks& HooksOf(PDEVICE_OBJECT pdo)
{
    return *static_cast<const sim::TestBusHooks*>(pdo->DeviceExtension);
}

NTSTATUS BusPnp(PDEVICE_OBJECT pdo, PIRP irp)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    const sim::TestBusHooks& hooks = HooksOf(pdo);
    NTSTATUS status = irp->IoStatus.Status;
    switch (stack->MinorFunction) {
    case IRP_MN_REMOVE_DEVICE:
        if (hooks.removed != nullptr) {
            hooks.removed();
        }
        status = STATUS_SUCCESS;
        break;
    case IRP_MN_START_DEVICE:
    case IRP_MN_STOP_DEVICE:
    case IRP_MN_QUERY_REMOVE_DEVICE:
    case IRP_MN_QUERY_STOP_DEVICE: status = STATUS_SUCCESS; break;
    case IRP_MN_QUERY_INTERFACE: status = hooks.queryInterface(stack, status); break;
    default: break;
    }
    irp->IoStatus.Status = status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

NTSTATUS BusPower(PDEVICE_OBJECT, PIRP irp)
{
    PoStartNextPowerIrp(irp);
    irp->IoStatus.Status = STATUS_SUCCESS;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
}

NTSTATUS BusEntry(PDRIVER_OBJECT driver, PUNICODE_STRING)
{
    driver->MajorFunction[IRP_MJ_PNP] = BusPnp;
    driver->MajorFunction[IRP_MJ_POWER] = BusPower;
    return STATUS_SUCCESS;
}

} // namespace

namespace sim {

NTSTATUS CreateTestBus(const wchar_t* driverName, const TestBusHooks& hooks, TestBus* bus)
{
    NTSTATUS status = LoadDriver(BusEntry, driverName, &bus->driver);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    status = IoCreateDevice(bus->driver, sizeof(TestBusHooks), nullptr, FILE_DEVICE_BUS_EXTENDER, 0,
                            FALSE, &bus->pdo);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    *static_cast<TestBusHooks*>(bus->pdo->DeviceExtension) = hooks;
    bus->pdo->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}

void DestroyTestBus(TestBus* bus)
{
    if (bus->pdo != nullptr) {
        IoDeleteDevice(bus->pdo);
        bus->pdo = nullptr;
    }
    if (bus->driver != nullptr) {
        UnloadDriver(bus->driver);
        bus->driver = nullptr;
    }
}

} // namespace sim
