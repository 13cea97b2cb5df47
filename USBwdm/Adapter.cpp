/*
 * Brings the adapter up and registers its wave and mixer filters in pairs. WdmDriverEntry gives
 * the port class AddDevice, and AddDevice gives it StartDevice. The start has the bus interface
 * filled into the device extension, probes the port class, wraps the record in an adapter object
 * and builds the pairs through RegisterPair and MakeSubdevice. That record is shared state: its
 * SubdeviceIndex is stepped between pairs, so they must be built one after the other. A failed
 * step ends the work with its status, and later pairs are not attempted.
 */
#include "USBwdm/Adapter.h"

#include "USBwdm/AdapterBus.h"
#include "USBwdm/TopologyMiniport.h"
#include "USBwdm/WaveMiniport.h"
#include "shared/DrvControlGuid.h"

WCHAR g_ReferenceStrings[WDM_REFERENCE_STRING_CHARS];

namespace {

const WCHAR g_Vendor[] = L"BRISOVA";
const WCHAR g_WaveSuffix[] = L"_Wave";
const WCHAR g_MixerSuffix[] = L"_Mixer";

typedef NTSTATUS MiniportCreator(PUNKNOWN* unknown, REFCLSID classId, PUNKNOWN outer,
                                 POOL_TYPE poolType);

PWCHAR AppendWide(PWCHAR out, const WCHAR* text)
{
    while (*text != 0) {
        *out++ = *text++;
    }
    return out;
}

// "%s%s%d" of the vendor, a suffix and a one-digit number, behind *cursor.
PWCHAR WriteReferenceString(PWCHAR* cursor, const WCHAR* suffix, uint32_t number)
{
    // With the suffix _Wave and number 2 this writes 7 + 5 + 1 characters and a zero, 14 in all.
    // The cursor then stands behind the zero, so the next string leaves this one intact. The
    // number must be 0 to 9 to give a digit.
    PWCHAR start = *cursor;
    PWCHAR out = AppendWide(AppendWide(start, g_Vendor), suffix);
    *out++ = WCHAR(L'0' + number);
    *out++ = 0;
    *cursor = out;
    return start;
}

NTSTATUS QueryBusInterface(PDEVICE_OBJECT device)
{
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    IO_STATUS_BLOCK ioStatus = {};
    PIRP irp =
        IoBuildSynchronousFsdRequest(IRP_MJ_PNP, device, nullptr, 0, nullptr, &event, &ioStatus);
    if (irp == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // A PnP request starts out as not supported, so the query fails if no driver in the stack
    // answers it.
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    irp->RequestorMode = KernelMode;
    PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
    stack->MinorFunction = IRP_MN_QUERY_INTERFACE;
    stack->Parameters.QueryInterface.InterfaceType = &GUID_DEVINTERFACE_DRVCONTROL;
    stack->Parameters.QueryInterface.Size = sizeof(AUDIO_BUS_INTERFACE);
    stack->Parameters.QueryInterface.Version = AUDIO_BUS_INTERFACE_VERSION;
    // The answering driver writes straight into the device extension, where StartDevice and the
    // adapter object read it.
    stack->Parameters.QueryInterface.Interface =
        reinterpret_cast<PINTERFACE>(AdapterBusInterface(device));
    stack->Parameters.QueryInterface.InterfaceSpecificData = nullptr;

    NTSTATUS status = IoCallDriver(device, irp);
    // The event and the status block are on this stack, so the function may not return before a
    // pending request completes.
    if (status == STATUS_PENDING) {
        KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
        status = ioStatus.Status;
    }
    return status;
}

// The port class must offer port events, which the ports of this driver use.
NTSTATUS CheckPortClass()
{
    // This port exists only to be asked for the interface and is released on either outcome.
    PPORT port = nullptr;
    NTSTATUS status = PcNewPort(&port, CLSID_PortWaveCyclic);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    PUNKNOWN events = nullptr;
    if (NT_SUCCESS(port->QueryInterface(IID_IPortEvents, reinterpret_cast<PVOID*>(&events)))) {
        events->Release();
    } else {
        status = STATUS_UNSUCCESSFUL;
    }
    port->Release();
    return status;
}

// One port with its miniport, registered under `name`; *portUnknown holds
// a reference on the port for the physical connections.
NTSTATUS MakeSubdevice(PDEVICE_OBJECT device, PIRP irp, PUNKNOWN adapter, PRESOURCELIST resources,
                       REFCLSID portClass, MiniportCreator* create, PWCHAR name,
                       PUNKNOWN* portUnknown)
{
    *portUnknown = nullptr;
    PPORT port = nullptr;
    PUNKNOWN miniport = nullptr;
    NTSTATUS status = PcNewPort(&port, portClass);
    if (NT_SUCCESS(status)) {
        status = create(&miniport, portClass, nullptr, NonPagedPool);
    }
    if (NT_SUCCESS(status)) {
        status = port->Init(device, irp, miniport, adapter, resources);
    }
    if (NT_SUCCESS(status)) {
        status = PcRegisterSubdevice(device, name, port);
    }
    if (NT_SUCCESS(status)) {
        status = port->QueryInterface(IID_IUnknown, reinterpret_cast<PVOID*>(portUnknown));
    }
    // Both local references go on success and failure alike. The caller keeps only *portUnknown,
    // which is filled by the last step.
    if (miniport != nullptr) {
        miniport->Release();
    }
    if (port != nullptr) {
        port->Release();
    }
    return status;
}

NTSTATUS RegisterPair(PDEVICE_OBJECT device, PIRP irp, PRESOURCELIST resources, PUNKNOWN adapter,
                      uint32_t pair, PWCHAR* cursor)
{
    PUNKNOWN wave = nullptr;
    PUNKNOWN topology = nullptr;
    NTSTATUS status =
        MakeSubdevice(device, irp, adapter, resources, CLSID_PortWavePci, &CreateWaveMiniport,
                      WriteReferenceString(cursor, g_WaveSuffix, pair + 1), &wave);
    if (NT_SUCCESS(status)) {
        status = MakeSubdevice(device, irp, adapter, nullptr, CLSID_PortTopology,
                               &CreateTopologyMiniport,
                               WriteReferenceString(cursor, g_MixerSuffix, pair + 1), &topology);
    }
    // Both pointers are set only when both filters were registered. Playback runs from wave to
    // topology and capture the other way, so each connection names its source filter first.
    if (wave != nullptr && topology != nullptr) {
        status = PcRegisterPhysicalConnection(device, wave, WAVE_PIN_RENDER_BRIDGE, topology,
                                              TOPO_PIN_WAVE_OUT);
        if (NT_SUCCESS(status)) {
            status = PcRegisterPhysicalConnection(device, topology, TOPO_PIN_WAVE_IN, wave,
                                                  WAVE_PIN_CAPTURE_BRIDGE);
        }
    }
    if (wave != nullptr) {
        wave->Release();
    }
    if (topology != nullptr) {
        topology->Release();
    }
    return status;
}

NTSTATUS StartDevice(PDEVICE_OBJECT device, PIRP irp, PRESOURCELIST resources)
{
    AUDIO_BUS_INTERFACE* bus = AdapterBusInterface(device);
    // Every bus call needs the filled interface: without it nothing starts.
    NTSTATUS status = QueryBusInterface(device);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // A successful query can still leave the record without an entry routine, so the pointer is
    // tested too.
    if (bus->BusDispatch == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    status = CheckPortClass();
    if (!NT_SUCCESS(status)) {
        return status;
    }
    PUNKNOWN adapter = nullptr;
    status = CreateAdapterBus(&adapter, bus);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // The adapter object points at this record and does not copy it, so a ReadAdapterBus call made
    // while a pair is registered gets that pair's index, 0 or 1.
    bus->SubdeviceIndex = 0;
    // Each start writes the strings from the beginning again: 14 + 15 characters per pair, 58 of
    // the 512 for two pairs.
    PWCHAR cursor = g_ReferenceStrings;
    for (uint32_t pair = 0; pair < WDM_PAIRS; ++pair) {
        if (NT_SUCCESS(status)) {
            status = RegisterPair(device, irp, resources, adapter, pair, &cursor);
        }
        ++bus->SubdeviceIndex;
    }
    adapter->Release();
    return status;
}

NTSTATUS AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT physicalDevice)
{
    // Two pairs of a wave and a topology filter use up the limit of 4, so a larger WDM_PAIRS needs
    // a larger WDM_MAX_SUBDEVICES.
    return PcAddAdapterDevice(driver, physicalDevice, &StartDevice, WDM_MAX_SUBDEVICES,
                              WDM_DEVICE_EXTENSION_SIZE);
}

void DriverUnload(PDRIVER_OBJECT driver)
{
    UNREFERENCED_PARAMETER(driver);
    WdmTrace("WDM DriverUnload >>>>>>\n");
}

} // namespace

AUDIO_BUS_INTERFACE* AdapterBusInterface(PDEVICE_OBJECT device)
{
    // The port class owns the front of the extension, 512 bytes on 64-bit Windows, so the record
    // fills bytes 512 to 567.
    return reinterpret_cast<AUDIO_BUS_INTERFACE*>(static_cast<uint8_t*>(device->DeviceExtension) +
                                                  PORT_CLASS_DEVICE_EXTENSION_SIZE);
}

NTSTATUS WdmDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath)
{
    NTSTATUS status = PcInitializeAdapterDriver(driver, registryPath, &AddDevice);
    if (NT_SUCCESS(status)) {
        driver->DriverUnload = &DriverUnload;
    }
    return status;
}
