#pragma once
// The adapter driver: entry, AddDevice and the start that fetches the USB
// device driver's bus interface and registers the two pairs of filters.

#include "USBwdm/WdmCommon.h"
#include "shared/AudioBusInterface.h"

// The port class's own area, then the adapter's copy of the bus interface.
constexpr ULONG WDM_DEVICE_EXTENSION_SIZE =
    PORT_CLASS_DEVICE_EXTENSION_SIZE + sizeof(AUDIO_BUS_INTERFACE);
static_assert(sizeof(void*) != 8 || WDM_DEVICE_EXTENSION_SIZE == 568,
              "the extension size PcAddAdapterDevice is given on 64-bit Windows");

constexpr ULONG WDM_MAX_SUBDEVICES = 4;
constexpr uint32_t WDM_PAIRS = 2;
constexpr ULONG WDM_REFERENCE_STRING_CHARS = 512;

// What DriverEntry does; the driver's image entry calls it.
_IRQL_requires_(PASSIVE_LEVEL)
NTSTATUS WdmDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath);

_IRQL_requires_max_(DISPATCH_LEVEL)
AUDIO_BUS_INTERFACE* AdapterBusInterface(PDEVICE_OBJECT device);

// The four reference strings, one behind the other.
extern WCHAR g_ReferenceStrings[WDM_REFERENCE_STRING_CHARS];
