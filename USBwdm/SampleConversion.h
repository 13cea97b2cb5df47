#pragma once
// Client samples of 2, 3 or 4 bytes and the rings' left-justified 32-bit
// elements, one contiguous run at a time.

#include <stdint.h>

#include <wdm.h>

// `bytes` of client samples into bytes / sampleBytes elements.
_IRQL_requires_max_(DISPATCH_LEVEL)
void PackSamples(const uint8_t* source, int32_t* destination, uint32_t bytes, uint32_t sampleBytes);
// count elements into count × sampleBytes bytes of client samples.
_IRQL_requires_max_(DISPATCH_LEVEL)
void UnpackSamples(const int32_t* source, uint8_t* destination, uint32_t count,
                   uint32_t sampleBytes);
