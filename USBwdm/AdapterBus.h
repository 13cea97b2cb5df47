#pragma once
// The adapter's object that the ports hand to the miniports' Init: a
// reference-counted COM object, since the port driver may hold and query
// it, that gives the miniports the adapter's copy of the bus interface.

#include "USBwdm/WdmCommon.h"
#include "shared/AudioBusInterface.h"

extern const GUID IID_IAdapterBus;

#undef INTERFACE
#define INTERFACE IAdapterBus

DECLARE_INTERFACE_(IAdapterBus, IUnknown)
{
    DEFINE_ABSTRACT_UNKNOWN()

    // The record as it stands now; its SubdeviceIndex is the pair being
    // registered.
    STDMETHOD_(const AUDIO_BUS_INTERFACE*, BusInterface)(THIS) PURE;
};

#undef INTERFACE

typedef IAdapterBus* PADAPTERBUS;

_IRQL_requires_(PASSIVE_LEVEL)
NTSTATUS CreateAdapterBus(_Out_ PUNKNOWN* unknown, _In_ const AUDIO_BUS_INTERFACE* busInterface);

// The bus entry of the adapter object a port hands to a miniport's Init.
_IRQL_requires_(PASSIVE_LEVEL)
NTSTATUS ReadAdapterBus(PUNKNOWN adapter, BusDispatchRoutine** dispatch, void** context,
                        uint32_t* subdevice);
