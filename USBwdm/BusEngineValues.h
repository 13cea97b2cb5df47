#pragma once
// The engine values the audio driver reads through the bus interface's
// context: plain loads at any level up to DISPATCH_LEVEL, without a lock.

#include <stdint.h>

#include <wdm.h>

struct WaveEngineValues
{
    uint32_t bufferNumber;    // output transfers in flight
    uint32_t outFramesPerUrb; // frames per output transfer
};

// Zero values when there is no context or no engine behind it.
_IRQL_requires_max_(DISPATCH_LEVEL)
WaveEngineValues ReadBusEngineValues(const void* busContext);
