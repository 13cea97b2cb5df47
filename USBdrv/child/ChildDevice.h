#pragma once
// The child device: a physical device object the FDO creates at start for
// the audio driver, its PnP answers, the bus relations that report it and
// the emulated DMA adapter of its standard bus interface.

#include <stdint.h>

#include <wdm.h>

#include "USBdrv/child/DrvPdoExtension.h"

// Creates the child and stores it in `slot`; childCount + 1.
_IRQL_requires_(PASSIVE_LEVEL)
NTSTATUS CreateChildDevice(DrvFdoExtension* parent, uint32_t index, PDEVICE_OBJECT* slot);

// Deletes every child the FDO still holds; childCount := 0.
_IRQL_requires_(PASSIVE_LEVEL)
void DeleteChildDevices(DrvFdoExtension* parent);

// True while a child's stack holds the direct-call interface and has not
// agreed to be stopped or removed.
_IRQL_requires_(PASSIVE_LEVEL)
bool ChildHoldsInterface(DrvFdoExtension* parent);

_IRQL_requires_(PASSIVE_LEVEL)
NTSTATUS ChildDispatchPnp(PDEVICE_OBJECT child, PIRP irp);

// The FDO's IRP_MN_QUERY_DEVICE_RELATIONS, under the FDO's remove lock.
_IRQL_requires_(PASSIVE_LEVEL)
NTSTATUS FdoQueryBusRelations(PDEVICE_OBJECT fdo, PIRP irp);

// Hands the request to the top of the parent's stack and completes the
// child's request with the answer.
_IRQL_requires_(PASSIVE_LEVEL)
NTSTATUS ChildForwardToParent(PDEVICE_OBJECT child, PIRP irp);

_IRQL_requires_(PASSIVE_LEVEL)
NTSTATUS ChildQueryId(PDEVICE_OBJECT child, PIRP irp);
_IRQL_requires_(PASSIVE_LEVEL)
NTSTATUS ChildQueryInterface(PDEVICE_OBJECT child, PIRP irp);
_IRQL_requires_(PASSIVE_LEVEL)
NTSTATUS PdoQueryBusInterfaceStandard(PDEVICE_OBJECT child, PIRP irp);

// The emulated adapter of the standard bus interface.
GET_DMA_ADAPTER EmuGetDmaAdapter;
// Frees the map-register block the adapter still keeps, at unload.
_IRQL_requires_(PASSIVE_LEVEL)
void ReleaseEmulatedDmaAdapter();
