// A kernel-mode unit that builds every URB the way a USB client driver
// does. It is built for the host (and run by the bus tests) and compiled
// for Windows against mingw-w64's headers, so both builds accept the same
// code; the layouts it asserts are the Windows x64 ones.
#pragma once

#include <wdm.h>
#include <usb.h>
#include <usbioctl.h>
extern "C" {
#include <usbdlib.h>
}

extern "C" {

VOID ProbeBuildDescriptorRequest(_Out_ PURB urb, _In_ UCHAR type, _Out_ PVOID buffer,
                                 _In_ ULONG length);

// A select-configuration request for alternate 0 of every interface, from
// pool; NULL when an interface is missing or memory is short.
_IRQL_requires_max_(APC_LEVEL) PURB
    ProbeCreateConfigurationRequest(_In_ PUSB_CONFIGURATION_DESCRIPTOR configuration);

// A select-interface request from pool; NULL when the configuration has no
// such alternate or memory is short.
_IRQL_requires_max_(APC_LEVEL) PURB
    ProbeCreateSelectInterface(_In_ PUSB_CONFIGURATION_DESCRIPTOR configuration,
                               _In_ USBD_CONFIGURATION_HANDLE handle, _In_ UCHAR number,
                               _In_ UCHAR alternate);

// A class request of the sampling frequency: GET_CUR to interface 0 when
// `in`, else SET_CUR to `endpoint`; `rate` holds the three bytes.
VOID ProbeBuildFrequencyRequest(_Out_ PURB urb, _In_ BOOLEAN in, _In_ UCHAR endpoint,
                                _Inout_updates_(3) PUCHAR rate);

VOID ProbeBuildPipeRequest(_Out_ PURB urb, _In_ USHORT function, _In_ USBD_PIPE_HANDLE pipe);

// An isochronous transfer of `packets` packets of `packetBytes` each at
// `buffer`, ASAP; `extra` bytes more in the last packet.
VOID ProbeBuildIsochTransfer(_Out_ PURB urb, _In_ USBD_PIPE_HANDLE pipe, _In_ BOOLEAN in,
                             _In_ ULONG packets, _In_ ULONG packetBytes, _In_ ULONG extra,
                             _In_ PVOID buffer);

// The first endpoint descriptor after an interface descriptor, or NULL.
PUSB_ENDPOINT_DESCRIPTOR ProbeFirstEndpoint(_In_ PUSB_CONFIGURATION_DESCRIPTOR configuration,
                                            _In_ PUSB_INTERFACE_DESCRIPTOR interface);

} // extern "C"
