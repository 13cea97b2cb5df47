#pragma once
// The direct-call interface for the audio driver on the child: the dispatch
// of its requests, the interface's reference count, the notification
// table with its two walks, and the bus data the device object keeps.

#include <stdint.h>

#include <wdm.h>

#include "shared/AudioBusInterface.h"
#include "USBdrv/engine/UsbCommonCallOuts.h"

struct CDrvDevice;

// The notification table is indexed (capture x 16 + subdevice) x 16 + pin.
constexpr uint32_t BUS_NOTIFY_DIRECTIONS = 2;
constexpr uint32_t BUS_NOTIFY_SUBDEVICES = 16;
constexpr uint32_t BUS_NOTIFY_PINS = 16;
constexpr uint32_t BUS_NOTIFY_ENTRIES =
    BUS_NOTIFY_DIRECTIONS * BUS_NOTIFY_SUBDEVICES * BUS_NOTIFY_PINS;
constexpr uint32_t BUS_PAIR_SLOTS = 16;
constexpr uint32_t BUS_MIDI_PORTS = 2;

constexpr uint32_t BusNotifyIndex(uint32_t capture, uint32_t subdevice, uint32_t pin)
{
    return (capture * BUS_NOTIFY_SUBDEVICES + subdevice) * BUS_NOTIFY_PINS + pin;
}

// Written without a lock while the walks read it: a registration stores
// callback and context before it sets `enabled`; an unregistration clears
// `enabled`, waits until no walk can still hold the entry, then clears the
// other two.
struct BusNotifyEntry
{
    volatile LONG enabled;
    BusNotifyCallback* callback;
    void* context;
};

struct BusStoredPair
{
    uint64_t first;
    uint64_t second;
};

// The bus interface's part of the device object, zero when it is created.
struct DrvBusState
{
    int32_t midiPortOpens[BUS_MIDI_PORTS];
    BusStoredPair pairs[BUS_PAIR_SLOTS]; // BUSREQ_STORE_PAIR; nothing reads them
    BusNotifyEntry notifyTable[BUS_NOTIFY_ENTRIES];
    volatile LONG renderWalks; // render walks under way
};

// Context is the parent FDO's extension. A reference goes back by
// BusInterfaceDereference or, for all the child's stack still holds, with
// the child's REMOVE_DEVICE; the count never drops below 0.
_IRQL_requires_max_(DISPATCH_LEVEL)
void BusInterfaceReference(void* context);
_IRQL_requires_max_(DISPATCH_LEVEL)
void BusInterfaceDereference(void* context);

// BusContext is the CDrvDevice; answers go into the record.
_IRQL_requires_max_(DISPATCH_LEVEL)
void BusDispatch(void* busContext, uint32_t code, void* params);

// The engine's calls after each output transfer and each input period.
NOTIFY_RENDER_STREAMS NotifyRenderStreams;
NOTIFY_CAPTURE_STREAMS NotifyCaptureStreams;

// BUSREQ_REGISTER_NOTIFY.
_IRQL_requires_max_(DISPATCH_LEVEL)
void BusRegisterNotify(CDrvDevice* device, const BusNotifyParams* params);
