// The FDO's answer to the bus-relations query: the list a driver above
// gave, followed by the child.

#include "USBdrv/child/ChildDevice.h"

#include "USBdrv/PoolTags.h"
#include "USBdrv/pnp/DrvPnp.h"

namespace {

size_t RelationsBytes(ULONG entries)
{
    // DEVICE_RELATIONS holds one entry itself.
    return sizeof(DEVICE_RELATIONS) + (entries > 0 ? entries - 1 : 0) * sizeof(PDEVICE_OBJECT);
}

} // namespace

NTSTATUS FdoQueryBusRelations(PDEVICE_OBJECT fdo, PIRP irp)
{
    auto* extension = static_cast<DrvFdoExtension*>(fdo->DeviceExtension);
    if (IoGetCurrentIrpStackLocation(irp)->Parameters.QueryDeviceRelations.Type != BusRelations) {
        return PassDown(extension, irp);
    }
    auto* old = reinterpret_cast<PDEVICE_RELATIONS>(irp->IoStatus.Information);
    const ULONG oldCount = old != nullptr ? old->Count : 0;
    const ULONG room = oldCount + extension->childCount;
    auto* relations = static_cast<PDEVICE_RELATIONS>(
        ExAllocatePoolWithTag(PagedPool, RelationsBytes(room), POOLTAG_PNP));
    if (relations == nullptr) {
        // The answer of the drivers above stays as they left it.
        return PassDown(extension, irp);
    }
    relations->Count = oldCount;
    if (old != nullptr) {
        RtlCopyMemory(relations->Objects, old->Objects, oldCount * sizeof(PDEVICE_OBJECT));
        ExFreePool(old);
    }
    for (uint32_t i = 0; i < extension->childCount; ++i) {
        if (PDEVICE_OBJECT child = extension->children[i]) {
            ObReferenceObject(child);
            relations->Objects[relations->Count++] = child;
        }
    }
    irp->IoStatus.Information = reinterpret_cast<ULONG_PTR>(relations);
    irp->IoStatus.Status = STATUS_SUCCESS;
    return PassDown(extension, irp);
}
