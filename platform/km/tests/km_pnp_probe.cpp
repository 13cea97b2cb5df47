// Driver-style code over the PnP, power and DMA surface, compiled as kernel
// code for the host and for Windows: the same declarations and layouts.
#include <wdm.h>

#include <initguid.h>
#include <wdmguid.h>

static_assert(sizeof(DEVICE_CAPABILITIES) == 64, "DEVICE_CAPABILITIES");
static_assert(FIELD_OFFSET(DEVICE_CAPABILITIES, DeviceState) == 16, "DeviceState");
// These sizes and offsets hold for 64-bit builds; a checked build's remove lock carries extra
// debugging fields and is larger.
static_assert(sizeof(IO_REMOVE_LOCK) == 32, "IO_REMOVE_LOCK (free build)");
static_assert(sizeof(BUS_INTERFACE_STANDARD) == 64, "BUS_INTERFACE_STANDARD");
static_assert(FIELD_OFFSET(BUS_INTERFACE_STANDARD, GetDmaAdapter) == 0x28, "GetDmaAdapter");
static_assert(sizeof(DMA_ADAPTER) == 16, "DMA_ADAPTER");
// A size field padded to 8 bytes and 14 function pointers come first: 15 * 8 = 120 = 0x78.
static_assert(FIELD_OFFSET(DMA_OPERATIONS, BuildMdlFromScatterGatherList) == 0x78,
              "DMA_OPERATIONS");
static_assert(sizeof(DEVICE_DESCRIPTION) == 40, "DEVICE_DESCRIPTION");

extern "C" {

static IO_REMOVE_LOCK g_lock;

static VOID NTAPI ProbePowerDone(PDEVICE_OBJECT DeviceObject, UCHAR MinorFunction,
                                 POWER_STATE PowerState, PVOID Context, PIO_STATUS_BLOCK IoStatus)
{
    UNREFERENCED_PARAMETER(MinorFunction);
    UNREFERENCED_PARAMETER(Context);
    UNREFERENCED_PARAMETER(IoStatus);
    PoSetPowerState(DeviceObject, DevicePowerState, PowerState);
}

NTSTATUS ProbePnpSurface(PDEVICE_OBJECT pdo, PIRP irp)
{
    if (!IoIsWdmVersionAvailable(6, 0)) {
        return STATUS_UNSUCCESSFUL;
    }
    IoInitializeRemoveLock(&g_lock, 0x74736554, 0, 0);
    // The IRP serves as the tag of this acquisition, and the matching release must pass the same
    // one.
    NTSTATUS status = IoAcquireRemoveLock(&g_lock, irp);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    UNICODE_STRING name;
    status = IoRegisterDeviceInterface(pdo, &GUID_BUS_INTERFACE_STANDARD, NULL, &name);
    if (NT_SUCCESS(status)) {
        IoSetDeviceInterfaceState(&name, TRUE);
        // Registration allocates the name's buffer on success, and the caller has to free it.
        RtlFreeUnicodeString(&name);
    }
    IoInvalidateDeviceRelations(pdo, BusRelations);
    POWER_STATE state;
    state.DeviceState = PowerDeviceD0;
    PoRequestPowerIrp(pdo, IRP_MN_SET_POWER, state, &ProbePowerDone, NULL, NULL);
    // Has to run while the IRP's current stack location is still this driver's, so before the skip
    // below.
    PoStartNextPowerIrp(irp);
    IoSkipCurrentIrpStackLocation(irp);
    // The IRP belongs to the lower driver from here on; below, its address is used only as a tag.
    status = PoCallDriver(pdo, irp);
    DEVICE_DESCRIPTION description;
    RtlZeroMemory(&description, sizeof description);
    description.Version = DEVICE_DESCRIPTION_VERSION2;
    ULONG mapRegisters = 0;
    PDMA_ADAPTER adapter = IoGetDmaAdapter(pdo, &description, &mapRegisters);
    if (adapter != NULL && adapter->DmaOperations->PutDmaAdapter != NULL) {
        adapter->DmaOperations->PutDmaAdapter(adapter);
    }
    IoReleaseRemoveLock(&g_lock, irp);
    // IoReleaseRemoveLockAndWait gives up one acquisition of its caller's, then waits for the
    // rest, so the lock just released is taken again first.
    IoAcquireRemoveLock(&g_lock, irp);
    IoReleaseRemoveLockAndWait(&g_lock, irp);
    return status;
}
}
