#pragma once
// The engine's calls out of its input completion path. The device object
// fills the table with its own routines and hands it to the engine, which
// keeps the engine free of the device object's and the bus interface's
// code; tests put their own recorders there.

#include <stdint.h>

#include <wdm.h>

struct CDrvDevice;

// Capture callbacks of the audio driver, once per input period.
typedef _IRQL_requires_(DISPATCH_LEVEL)
void NOTIFY_CAPTURE_STREAMS(CDrvDevice* device);

// Sets the ASIO period event; 1 when there was one to set.
typedef _IRQL_requires_(DISPATCH_LEVEL)
uint32_t SIGNAL_ASIO_EVENT(CDrvDevice* device);

// Render callbacks of the audio driver, after every output transfer and
// outside the output spin lock.
typedef _IRQL_requires_(DISPATCH_LEVEL)
void NOTIFY_RENDER_STREAMS(CDrvDevice* device);

struct UsbCommonCallOuts
{
    NOTIFY_CAPTURE_STREAMS* NotifyCaptureStreams;
    SIGNAL_ASIO_EVENT* SignalAsioEvent;
    NOTIFY_RENDER_STREAMS* NotifyRenderStreams; // none until the bus interface exists
};
