#pragma once
// The records of a running isochronous stream and the calls that carry
// USB requests to the lower device object.

#include <stdint.h>

#include <wdm.h>
#include <usb.h>
// mingw-w64's usbdlib.h declares its functions without C linkage.
extern "C" {
#include <usbdlib.h>
}
#include <usbioctl.h>

#include "USBdrv/engine/UsbCommon.h"

// One transfer of a stream; made at start, recycled by its completion.
struct UsbUrbContext
{
    uint32_t index;
    PIRP irp; // cached in CUsbCommon::m_transferIrps
    PURB urb;
    uint8_t* buffer;
    uint32_t bufferBytes;
    uint32_t packets;
    UsbStream* stream;
};

// One direction's transfers in flight. The pending count holds one
// reference per transfer the bus owns, plus the starter's while it creates
// them; every change of it happens under the direction's spin lock, so
// once the count is 0 and the lock has been taken and released, no
// completion touches the stream any more.
struct UsbStream
{
    CUsbCommon* engine;
    uint32_t direction; // DRVDIR_OUTPUT or DRVDIR_INPUT
    volatile LONG pending;
    KEVENT drained; // notification: set when pending reaches 0
    PUSBD_PIPE_INFORMATION pipe;
    uint32_t stopping;          // set under the direction's lock before any cancel
    uint32_t consecutiveErrors; // failed completions since the last good one
    UsbUrbContext* transfers[USB_STREAM_TRANSFERS];
};

// Failed completions in a row after which a stream lets its transfers go.
constexpr uint32_t USB_STREAM_ERROR_LIMIT = 64;

constexpr ULONG USB_DEBUG_COMPONENT = DPFLTR_IHVAUDIO_ID;
constexpr ULONG USB_DEBUG_LEVEL = DPFLTR_ERROR_LEVEL;

_IRQL_requires_(PASSIVE_LEVEL)
NTSTATUS UsbCallSync(CUsbCommon* engine, PURB urb, ULONG controlCode, ULONG force);

// Hands a prepared transfer to the bus; its completion routine runs in any
// case, possibly before this returns.
_IRQL_requires_max_(DISPATCH_LEVEL)
NTSTATUS UsbCallAsync(CUsbCommon* engine, PIRP irp, UsbUrbContext* context,
                      PIO_COMPLETION_ROUTINE completion, ULONG controlCode);

IO_COMPLETION_ROUTINE AsyncOutComplete;
IO_COMPLETION_ROUTINE AsyncInComplete;

// The direction's spin lock.
_IRQL_requires_max_(DISPATCH_LEVEL)
KSPIN_LOCK* StreamLock(CUsbCommon* engine, uint32_t direction);

// Whether a completed transfer leaves its stream rather than being
// resubmitted; counts the stream's consecutive errors. Under the lock.
_IRQL_requires_(DISPATCH_LEVEL)
bool TransferEnds(UsbStream* stream, PIRP irp, PURB urb);

// Drops the bus's reference of one transfer. Under the direction's lock;
// after the last one the stream is not touched again.
_IRQL_requires_(DISPATCH_LEVEL)
void ReleaseTransfer(UsbStream* stream);

// A stream object, running or parked: the selections refuse to run, since
// they would change the pipes under it.
_IRQL_requires_max_(DISPATCH_LEVEL)
bool StreamRecordsExist(const CUsbCommon* engine);

// Whether a packet of the URB reports the device as not responding.
_IRQL_requires_max_(DISPATCH_LEVEL)
bool DeviceNotResponding(PURB urb);

// The stream's pending count as one whole read.
_IRQL_requires_max_(DISPATCH_LEVEL)
LONG PendingTransfers(UsbStream* stream);

// Frees the parked streams whose transfers are all back; STATUS_DEVICE_BUSY
// while a stream object is left.
_IRQL_requires_(PASSIVE_LEVEL)
NTSTATUS ReapParkedStreams(CUsbCommon* engine);

// Takes the direction's stream object away and frees it (or parks it).
_IRQL_requires_(PASSIVE_LEVEL)
NTSTATUS StopStream(CUsbCommon* engine, uint32_t direction);

// Empties a ring and zeroes its storage, marked as a write; the caller
// keeps its producer still.
_IRQL_requires_max_(DISPATCH_LEVEL)
void EmptyRing(CRingBuffer* ring);
