// IRP_MN_QUERY_INTERFACE on the child: the direct-call interface for the
// audio driver, the standard bus interface with the emulated DMA adapter,
// and every other type from the parent's stack.

#include "USBdrv/child/ChildDevice.h"

#include <wdmguid.h>

#include "shared/DrvControlGuid.h"
#include "USBdrv/businterface/BusInterface.h"
#include "USBdrv/pnp/DrvPnp.h"

namespace {

// Serves as both the reference and the dereference routine of the standard interface, whose users
// are not counted: its adapter is static and its context is the child device itself.
VOID NTAPI NoReference(PVOID) {}

// Reports that no translation exists and leaves both output parameters as the caller set them.
BOOLEAN NTAPI NoTranslation(PVOID, PHYSICAL_ADDRESS, ULONG, PULONG, PPHYSICAL_ADDRESS)
{
    return FALSE;
}

// The child has no configuration space: nothing is read or written.
ULONG NTAPI NoBusData(PVOID, ULONG, PVOID, ULONG, ULONG)
{
    return 0;
}

NTSTATUS QueryAudioBusInterface(DrvPdoExtension* child, PIRP irp)
{
    const auto& query = IoGetCurrentIrpStackLocation(irp)->Parameters.QueryInterface;
    // Version 0 completes with the status the request came with, ahead of the size check. Any
    // other version gets the one layout there is: a caller asking for 2 reads back
    // AUDIO_BUS_INTERFACE_VERSION.
    if (query.Version == 0) {
        return CompleteRequest(irp, irp->IoStatus.Status);
    }
    if (query.Size < sizeof(AUDIO_BUS_INTERFACE) || query.Interface == nullptr) {
        return CompleteRequest(irp, STATUS_INVALID_PARAMETER);
    }
    DrvFdoExtension* parent = ParentExtensionOf(child);
    // Checked before the first write, so a refused query leaves the caller's structure and the
    // reference count alone.
    if (parent->drvDevice == nullptr) {
        return CompleteRequest(irp, STATUS_INVALID_DEVICE_STATE);
    }
    auto* bus = reinterpret_cast<AUDIO_BUS_INTERFACE*>(query.Interface);
    bus->Size = sizeof(AUDIO_BUS_INTERFACE);
    bus->Version = AUDIO_BUS_INTERFACE_VERSION;
    bus->Context = parent;
    bus->InterfaceReference = &BusInterfaceReference;
    bus->InterfaceDereference = &BusInterfaceDereference;
    bus->BusDispatch = &BusDispatch;
    bus->BusContext = parent->drvDevice;
    bus->SubdeviceIndex = child->index;
    // Taken on the caller's behalf, who returns it through InterfaceDereference; ChildRemove
    // zeroes whatever is left.
    BusInterfaceReference(parent);
    return CompleteRequestInfo(irp, STATUS_SUCCESS, 0);
}

} // namespace

NTSTATUS PdoQueryBusInterfaceStandard(PDEVICE_OBJECT deviceObject, PIRP irp)
{
    const auto& query = IoGetCurrentIrpStackLocation(irp)->Parameters.QueryInterface;
    if (query.Size < sizeof(BUS_INTERFACE_STANDARD)) {
        return CompleteRequest(irp, STATUS_INVALID_PARAMETER);
    }
    // A null Interface of sufficient size still succeeds, with nothing filled in.
    if (auto* standard = reinterpret_cast<BUS_INTERFACE_STANDARD*>(query.Interface)) {
        standard->Size = sizeof(BUS_INTERFACE_STANDARD);
        standard->Version = 1;
        standard->Context = deviceObject;
        standard->InterfaceReference = &NoReference;
        standard->InterfaceDereference = &NoReference;
        standard->TranslateBusAddress = &NoTranslation;
        standard->GetDmaAdapter = &EmuGetDmaAdapter;
        standard->SetBusData = &NoBusData;
        standard->GetBusData = &NoBusData;
    }
    return CompleteRequestInfo(irp, STATUS_SUCCESS, 0);
}

NTSTATUS ChildQueryInterface(PDEVICE_OBJECT deviceObject, PIRP irp)
{
    auto* child = static_cast<DrvPdoExtension*>(deviceObject->DeviceExtension);
    const GUID* type = IoGetCurrentIrpStackLocation(irp)->Parameters.QueryInterface.InterfaceType;
    // The parent test comes first because QueryAudioBusInterface reads the parent's extension.
    // Without a parent the query reaches ChildForwardToParent, which completes it with its status
    // unchanged.
    if (child->parentDevice != nullptr && IsEqualGUID(*type, GUID_DEVINTERFACE_DRVCONTROL)) {
        return QueryAudioBusInterface(child, irp);
    }
    if (IsEqualGUID(*type, GUID_BUS_INTERFACE_STANDARD)) {
        return PdoQueryBusInterfaceStandard(deviceObject, irp);
    }
    return ChildForwardToParent(deviceObject, irp);
}
