// A minimal PortCls adapter driver written the way audio drivers are: a
// WavePci miniport with its stream and a topology miniport, registered as
// the subdevices "ProbeWave" and "ProbeTopo". It is built for the host (the
// layer's tests drive it) and compiled for Windows against mingw-w64's
// portcls.h, so both builds accept the same code. What it saw is kept in
// g_probeLog for the tests to read.
#pragma once

#include <portcls.h>

#define PROBE_PIN_RENDER 0
#define PROBE_PIN_RENDER_BRIDGE 1
#define PROBE_PIN_CAPTURE 2
#define PROBE_NODE_DAC 0

#define PROBE_LOG_ENTRIES 32
#define PROBE_RENDER_BYTES 16384

typedef struct _PROBE_INTERSECTION
{
    ULONG pin;
    ULONG clientMaxFrequency; // tells the client's ranges apart
    ULONG ownRangeIndex;
} PROBE_INTERSECTION;

typedef struct _PROBE_LOG
{
    // Set by the tests before they open a pin.
    BOOLEAN consumeInService;   // the stream takes and releases mappings itself
    BOOLEAN intersectCapture;   // capture pin: answer, not STATUS_NOT_IMPLEMENTED
    NTSTATUS startDeviceResult; // what the last StartDevice returned

    ULONG intersections;
    PROBE_INTERSECTION intersection[PROBE_LOG_ENTRIES];

    ULONG states;
    KSSTATE state[PROBE_LOG_ENTRIES];

    LONG streamServices;
    KIRQL serviceIrql;
    LONG mappingAvailableCalls;
    ULONG revokeCalls;
    ULONG streamsOpen;
    PPORTWAVEPCI port;             // the wave miniport's port, not referenced
    PPORTWAVEPCISTREAM portStream; // of the stream made last, not referenced
    PSERVICEGROUP serviceGroup;    // likewise

    ULONG renderedBytes;
    UCHAR rendered[PROBE_RENDER_BYTES];
    ULONG capturedBytes;

    ULONG channelConfig;
    ULONG powerNotifies;
    DEVICE_POWER_STATE miniportPower;
    ULONG adapterPowerChanges;
    DEVICE_POWER_STATE adapterPower;
} PROBE_LOG;

extern "C" {

extern PROBE_LOG g_probeLog;

DRIVER_INITIALIZE ProbeDriverEntry;
DRIVER_ADD_DEVICE ProbeAddDevice;

} // extern "C"
