#pragma once
// The bus requests that address engine channels by subdevice and stream
// channel: capture buffers, rings, start and stop.

#include <stdint.h>

#include "USBdrv/businterface/BusInterface.h"

struct CUsbCommon;

_IRQL_requires_max_(DISPATCH_LEVEL)
void BusSetCaptureBuffer(CUsbCommon* engine, const BusBufferParams* params);
_IRQL_requires_max_(DISPATCH_LEVEL)
void BusSetRingBuffer(CUsbCommon* engine, const BusRingParams* params);
_IRQL_requires_(PASSIVE_LEVEL)
void BusStart(CUsbCommon* engine, const BusStreamParams* params);
_IRQL_requires_(PASSIVE_LEVEL)
void BusStop(CUsbCommon* engine, const BusStreamParams* params);
