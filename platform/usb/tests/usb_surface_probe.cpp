/*
 * Builds USB request blocks with the same WDK macros and helper routines a client driver uses, and
 * checks at compile time that the structures, sizes and codes behind them have their Windows x64
 * values. Most builders fill a block that the caller supplies and has sized for the request. The
 * two for selecting a configuration or an interface walk the configuration descriptor, allocate
 * the block themselves and return NULL when they cannot build it. Nothing is sent from here: the
 * caller submits the block, keeps its buffers alive until completion and releases what was
 * allocated.
 */
#include "usb_surface_probe.h"

// The first letter is in the lowest byte, so on little-endian x64 the tag reads QUsb in memory.
#define PROBE_POOLTAG ((ULONG)'Q' | ((ULONG)'U' << 8) | ((ULONG)'s' << 16) | ((ULONG)'b' << 24))

// Windows x64 layouts of the records a client driver hands the USB stack.
static_assert(sizeof(struct _URB_HEADER) == 24, "");
static_assert(FIELD_OFFSET(struct _URB_HEADER, Function) == 2, "");
static_assert(FIELD_OFFSET(struct _URB_HEADER, Status) == 4, "");
static_assert(FIELD_OFFSET(struct _URB_HEADER, UsbdDeviceHandle) == 8, "");
static_assert(FIELD_OFFSET(struct _URB_HEADER, UsbdFlags) == 16, "");
static_assert(sizeof(USBD_PIPE_INFORMATION) == 24, "");
static_assert(FIELD_OFFSET(USBD_PIPE_INFORMATION, EndpointAddress) == 2, "");
static_assert(FIELD_OFFSET(USBD_PIPE_INFORMATION, Interval) == 3, "");
static_assert(FIELD_OFFSET(USBD_PIPE_INFORMATION, PipeType) == 4, "");
static_assert(FIELD_OFFSET(USBD_PIPE_INFORMATION, PipeHandle) == 8, "");
static_assert(FIELD_OFFSET(USBD_PIPE_INFORMATION, MaximumTransferSize) == 16, "");
static_assert(FIELD_OFFSET(USBD_PIPE_INFORMATION, PipeFlags) == 20, "");
// The 48 bytes are a 24-byte header plus the one pipe entry declared in the structure. The size
// macros have to allow for that built-in entry.
static_assert(sizeof(USBD_INTERFACE_INFORMATION) == 48, "");
static_assert(FIELD_OFFSET(USBD_INTERFACE_INFORMATION, AlternateSetting) == 3, "");
static_assert(FIELD_OFFSET(USBD_INTERFACE_INFORMATION, Class) == 4, "");
static_assert(FIELD_OFFSET(USBD_INTERFACE_INFORMATION, InterfaceHandle) == 8, "");
static_assert(FIELD_OFFSET(USBD_INTERFACE_INFORMATION, NumberOfPipes) == 16, "");
static_assert(FIELD_OFFSET(USBD_INTERFACE_INFORMATION, Pipes) == 24, "");
// A configuration request has 40 bytes before its interface, and 40 + 48 = 88.
static_assert(sizeof(struct _URB_SELECT_CONFIGURATION) == 88, "");
static_assert(FIELD_OFFSET(struct _URB_SELECT_CONFIGURATION, ConfigurationDescriptor) == 24, "");
static_assert(FIELD_OFFSET(struct _URB_SELECT_CONFIGURATION, ConfigurationHandle) == 32, "");
static_assert(FIELD_OFFSET(struct _URB_SELECT_CONFIGURATION, Interface) == 40, "");
static_assert(sizeof(struct _URB_SELECT_INTERFACE) == 80, "");
static_assert(FIELD_OFFSET(struct _URB_SELECT_INTERFACE, ConfigurationHandle) == 24, "");
static_assert(FIELD_OFFSET(struct _URB_SELECT_INTERFACE, Interface) == 32, "");
static_assert(sizeof(struct _URB_PIPE_REQUEST) == 40, "");
static_assert(FIELD_OFFSET(struct _URB_PIPE_REQUEST, PipeHandle) == 24, "");
static_assert(sizeof(struct _URB_GET_CURRENT_FRAME_NUMBER) == 32, "");
static_assert(FIELD_OFFSET(struct _URB_GET_CURRENT_FRAME_NUMBER, FrameNumber) == 24, "");
static_assert(sizeof(struct _URB_CONTROL_DESCRIPTOR_REQUEST) == 136, "");
static_assert(FIELD_OFFSET(struct _URB_CONTROL_DESCRIPTOR_REQUEST, TransferBufferLength) == 36, "");
static_assert(FIELD_OFFSET(struct _URB_CONTROL_DESCRIPTOR_REQUEST, TransferBuffer) == 40, "");
static_assert(FIELD_OFFSET(struct _URB_CONTROL_DESCRIPTOR_REQUEST, TransferBufferMDL) == 48, "");
static_assert(FIELD_OFFSET(struct _URB_CONTROL_DESCRIPTOR_REQUEST, UrbLink) == 56, "");
static_assert(FIELD_OFFSET(struct _URB_CONTROL_DESCRIPTOR_REQUEST, hca) == 64, "");
// Index and DescriptorType share the two bytes that hold Value in the class request, also at
// offset 130. The type is the high byte of that little-endian word, as in a USB setup packet.
static_assert(FIELD_OFFSET(struct _URB_CONTROL_DESCRIPTOR_REQUEST, Index) == 130, "");
static_assert(FIELD_OFFSET(struct _URB_CONTROL_DESCRIPTOR_REQUEST, DescriptorType) == 131, "");
static_assert(FIELD_OFFSET(struct _URB_CONTROL_DESCRIPTOR_REQUEST, LanguageId) == 132, "");
static_assert(sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST) == 136, "");
static_assert(FIELD_OFFSET(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST, TransferFlags) == 32, "");
static_assert(FIELD_OFFSET(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST, TransferBuffer) == 40, "");
static_assert(FIELD_OFFSET(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST, Request) == 129, "");
static_assert(FIELD_OFFSET(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST, Value) == 130, "");
static_assert(FIELD_OFFSET(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST, Index) == 132, "");
static_assert(sizeof(struct _URB_BULK_OR_INTERRUPT_TRANSFER) == 128, "");
static_assert(sizeof(USBD_ISO_PACKET_DESCRIPTOR) == 12, "");
// The packet array starts at 140 and one 12-byte descriptor is declared in the structure, which
// gives 152.
static_assert(sizeof(struct _URB_ISOCH_TRANSFER) == 152, "");
static_assert(FIELD_OFFSET(struct _URB_ISOCH_TRANSFER, PipeHandle) == 24, "");
static_assert(FIELD_OFFSET(struct _URB_ISOCH_TRANSFER, TransferFlags) == 32, "");
static_assert(FIELD_OFFSET(struct _URB_ISOCH_TRANSFER, TransferBufferLength) == 36, "");
static_assert(FIELD_OFFSET(struct _URB_ISOCH_TRANSFER, TransferBuffer) == 40, "");
static_assert(FIELD_OFFSET(struct _URB_ISOCH_TRANSFER, TransferBufferMDL) == 48, "");
static_assert(FIELD_OFFSET(struct _URB_ISOCH_TRANSFER, StartFrame) == 128, "");
static_assert(FIELD_OFFSET(struct _URB_ISOCH_TRANSFER, NumberOfPackets) == 132, "");
static_assert(FIELD_OFFSET(struct _URB_ISOCH_TRANSFER, ErrorCount) == 136, "");
static_assert(FIELD_OFFSET(struct _URB_ISOCH_TRANSFER, IsoPacket) == 140, "");
static_assert(sizeof(URB) == 152, "");
// The macro adds all ten descriptors to a structure that already has one: 152 + 120 = 272 bytes,
// one descriptor more than the packets use.
static_assert(GET_ISO_URB_SIZE(10) == 152 + 12 * 10, "");
static_assert(GET_SELECT_INTERFACE_REQUEST_SIZE(1) == 80, "");
// Five interfaces with four pipes in total: 40 + 120 + 96 = 256 bytes.
static_assert(GET_SELECT_CONFIGURATION_REQUEST_SIZE(5, 4) == 40 + 24 * 5 + 24 * 4, "");
static_assert(GET_USBD_INTERFACE_SIZE(0) == 24, "");
static_assert(sizeof(USBD_INTERFACE_LIST_ENTRY) == 16, "");
static_assert(sizeof(USB_DEVICE_DESCRIPTOR) == 18 && sizeof(USB_CONFIGURATION_DESCRIPTOR) == 9, "");
static_assert(sizeof(USB_INTERFACE_DESCRIPTOR) == 9 && sizeof(USB_ENDPOINT_DESCRIPTOR) == 7, "");
static_assert(FIELD_OFFSET(USB_DEVICE_DESCRIPTOR, idVendor) == 8, "");
static_assert(FIELD_OFFSET(USB_CONFIGURATION_DESCRIPTOR, wTotalLength) == 2, "");
static_assert(FIELD_OFFSET(USB_ENDPOINT_DESCRIPTOR, wMaxPacketSize) == 4, "");
// These codes are the device type 0x22 in the upper half, the function number shifted left by 2
// and the transfer method 3 in the low bits. Function 0 ends in 03, function 1 in 07 and function
// 4 in 13.
static_assert(IOCTL_INTERNAL_USB_SUBMIT_URB == 0x220003, "");
static_assert(IOCTL_INTERNAL_USB_RESET_PORT == 0x220007, "");
static_assert(IOCTL_INTERNAL_USB_GET_PORT_STATUS == 0x220013, "");
static_assert(URB_FUNCTION_CLASS_INTERFACE == 0x1B && URB_FUNCTION_CLASS_ENDPOINT == 0x1C, "");
static_assert(URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL == 0x1E, "");
static_assert(USBD_STATUS_DEVICE_GONE == (USBD_STATUS)0xC0007000, "");
static_assert(USBD_STATUS_DEV_NOT_RESPONDING == (USBD_STATUS)0xC0000005, "");
static_assert((USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK |
               USBD_START_ISO_TRANSFER_ASAP) == 7,
              "");

_Use_decl_annotations_ VOID ProbeBuildDescriptorRequest(PURB urb, UCHAR type, PVOID buffer,
                                                        ULONG length)
{
    // The block is cleared first because the macro sets only the fields it knows; the others would
    // keep whatever the caller's memory held.
    RtlZeroMemory(urb, sizeof(struct _URB_CONTROL_DESCRIPTOR_REQUEST));
    UsbBuildGetDescriptorRequest(urb, (USHORT)sizeof(struct _URB_CONTROL_DESCRIPTOR_REQUEST), type,
                                 0, 0, buffer, NULL, length, NULL);
}

_Use_decl_annotations_ PURB
ProbeCreateConfigurationRequest(PUSB_CONFIGURATION_DESCRIPTOR configuration)
{
    // Room for seven interfaces and the terminator. The list ends at the first entry with a NULL
    // descriptor, so the last slot must stay zero.
    USBD_INTERFACE_LIST_ENTRY list[8];
    RtlZeroMemory(list, sizeof(list));
    ULONG found = 0;
    // Interface numbers may have gaps, so the loop counts numbers and hits separately. With
    // interfaces 0, 2 and 3, number 1 finds nothing and the loop goes on until found is 3. The
    // limit on number ends the search if the descriptor promises more interfaces than it has.
    for (LONG number = 0; found < configuration->bNumInterfaces && number < 8; ++number) {
        // Alternate 0 is the setting each interface starts in. The -1 arguments accept any class,
        // subclass and protocol.
        PUSB_INTERFACE_DESCRIPTOR interface = USBD_ParseConfigurationDescriptorEx(
            configuration, configuration, number, 0, -1, -1, -1);
        if (interface != NULL && found + 1 < ARRAYSIZE(list)) {
            list[found++].InterfaceDescriptor = interface;
        }
    }
    // An incomplete list gives no request at all, so a caller never selects a configuration with
    // an interface left out.
    if (found != configuration->bNumInterfaces) {
        return NULL;
    }
    return USBD_CreateConfigurationRequestEx(configuration, list);
}

_Use_decl_annotations_ PURB ProbeCreateSelectInterface(PUSB_CONFIGURATION_DESCRIPTOR configuration,
                                                       USBD_CONFIGURATION_HANDLE handle,
                                                       UCHAR number, UCHAR alternate)
{
    PUSB_INTERFACE_DESCRIPTOR interface = USBD_ParseConfigurationDescriptorEx(
        configuration, configuration, number, alternate, -1, -1, -1);
    if (interface == NULL) {
        return NULL;
    }
    // The size depends on the chosen alternate, since the bus writes one pipe entry back for each
    // endpoint. Two endpoints need 80 + 24 = 104 bytes.
    const ULONG pipes = interface->bNumEndpoints;
    const USHORT size = (USHORT)GET_SELECT_INTERFACE_REQUEST_SIZE(pipes);
    PURB urb = (PURB)ExAllocatePoolWithTag(NonPagedPoolNx, size, PROBE_POOLTAG);
    if (urb == NULL) {
        return NULL;
    }
    RtlZeroMemory(urb, size);
    UsbBuildSelectInterfaceRequest(urb, size, handle, number, alternate);
    // The caller now owns the block and must free it to the pool once the request has completed.
    return urb;
}

_Use_decl_annotations_ VOID ProbeBuildFrequencyRequest(PURB urb, BOOLEAN in, UCHAR endpoint,
                                                       PUCHAR rate)
{
    RtlZeroMemory(urb, sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST));
    // Reading goes to the interface with index 0, writing to the endpoint given by the caller, so
    // endpoint has no effect when in is TRUE. Both directions move 3 bytes through rate, which
    // must have that much room and stay valid until completion.
    UsbBuildVendorRequest(urb, in ? URB_FUNCTION_CLASS_INTERFACE : URB_FUNCTION_CLASS_ENDPOINT,
                          (USHORT)sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST),
                          in ? (USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK) : 0, 0,
                          in ? 0x81 : 0x01, 0x0100, in ? 0 : endpoint, rate, NULL, 3, NULL);
}

_Use_decl_annotations_ VOID ProbeBuildPipeRequest(PURB urb, USHORT function, USBD_PIPE_HANDLE pipe)
{
    RtlZeroMemory(urb, sizeof(struct _URB_PIPE_REQUEST));
    // The fields are set by hand. Pipe requests differ only in the function code, so abort and
    // reset can share this builder.
    urb->UrbHeader.Length = (USHORT)sizeof(struct _URB_PIPE_REQUEST);
    urb->UrbHeader.Function = function;
    urb->UrbPipeRequest.PipeHandle = pipe;
}

_Use_decl_annotations_ VOID ProbeBuildIsochTransfer(PURB urb, USBD_PIPE_HANDLE pipe, BOOLEAN in,
                                                    ULONG packets, ULONG packetBytes, ULONG extra,
                                                    PVOID buffer)
{
    // The caller must have allocated at least GET_ISO_URB_SIZE(packets) bytes, because all of them
    // are cleared here. StartFrame stays 0: the ASAP flag leaves the choice of frame to the bus.
    RtlZeroMemory(urb, GET_ISO_URB_SIZE(packets));
    urb->UrbIsochronousTransfer.Hdr.Length = (USHORT)GET_ISO_URB_SIZE(packets);
    urb->UrbIsochronousTransfer.Hdr.Function = URB_FUNCTION_ISOCH_TRANSFER;
    urb->UrbIsochronousTransfer.PipeHandle = pipe;
    urb->UrbIsochronousTransfer.TransferFlags =
        (in ? USBD_TRANSFER_DIRECTION_IN : USBD_TRANSFER_DIRECTION_OUT) | USBD_SHORT_TRANSFER_OK |
        USBD_START_ISO_TRANSFER_ASAP;
    // The extra bytes lie behind the last regular packet and get no descriptor of their own. Two
    // packets of 264 bytes with 6 extra make a buffer of 534.
    urb->UrbIsochronousTransfer.TransferBufferLength = packets * packetBytes + extra;
    urb->UrbIsochronousTransfer.TransferBuffer = buffer;
    urb->UrbIsochronousTransfer.NumberOfPackets = packets;
    for (ULONG i = 0; i < packets; ++i) {
        // Only offsets are given; an output packet reaches to the next offset, and the last one to
        // the end of the buffer. In the example above the offsets are 0 and 264, so the packets
        // are 264 and 270 bytes long.
        urb->UrbIsochronousTransfer.IsoPacket[i].Offset = i * packetBytes;
    }
}

_Use_decl_annotations_ PUSB_ENDPOINT_DESCRIPTOR
ProbeFirstEndpoint(PUSB_CONFIGURATION_DESCRIPTOR configuration, PUSB_INTERFACE_DESCRIPTOR interface)
{
    // The search begins just behind the interface descriptor and is bounded by the end of the
    // configuration, not of the interface. Call it for an alternate setting that has an endpoint.
    PUSB_COMMON_DESCRIPTOR next =
        USBD_ParseDescriptors(configuration, configuration->wTotalLength,
                              (PUCHAR)interface + interface->bLength, USB_ENDPOINT_DESCRIPTOR_TYPE);
    // NULL when no endpoint descriptor follows. Otherwise the result points into the caller's
    // configuration buffer and is valid only as long as that is.
    return (PUSB_ENDPOINT_DESCRIPTOR)next;
}
