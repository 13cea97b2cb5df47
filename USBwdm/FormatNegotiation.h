#pragma once
// The wave pins' formats: the data-range intersection at the device's
// current rate, and the check of every format a stream is made with or
// switched to.

#include "USBwdm/WdmCommon.h"

// A KSDATAFORMAT followed by a WAVEFORMATEXTENSIBLE.
constexpr ULONG WAVE_INTERSECTION_BYTES = 104;

// Format tags that the subformat GUID of the WAVEFORMATEX family carries.
constexpr uint16_t WAVE_TAG_PCM = 0x0001;
constexpr uint16_t WAVE_TAG_AC3_SPDIF = 0x0092;
constexpr uint16_t WAVE_TAG_WMA_SPDIF = 0x0164;
constexpr uint16_t WAVE_TAG_EXTENSIBLE = 0xFFFE;

// The rate when the device can run at it (g_SampleRates), else 0.
_IRQL_requires_max_(DISPATCH_LEVEL)
uint32_t LookupSampleRate(uint32_t rate);

_IRQL_requires_max_(DISPATCH_LEVEL)
NTSTATUS IntersectPcm(uint32_t currentRate, ULONG pin, const KSDATARANGE* clientRange,
                      const KSDATARANGE* ownRange, ULONG outputLength, PVOID result,
                      PULONG resultLength);

_IRQL_requires_max_(DISPATCH_LEVEL)
NTSTATUS CheckClientRange(const KSDATARANGE* clientRange);

// The WAVEFORMATEX inside a format whose size holds it, or null.
_IRQL_requires_max_(DISPATCH_LEVEL)
const WAVEFORMATEX* GetWaveFormat(const KSDATAFORMAT* format);

// The tag a subformat carries; false when it is no WAVEFORMATEX-family GUID.
_IRQL_requires_max_(DISPATCH_LEVEL)
bool SubformatTag(const GUID& subformat, uint16_t* tag);

_IRQL_requires_max_(DISPATCH_LEVEL)
NTSTATUS ValidateFormat(const KSDATAFORMAT* format);
_IRQL_requires_max_(DISPATCH_LEVEL)
NTSTATUS ValidatePcmFormat(const WAVEFORMATEX* wave);
// `available` is how many bytes of the format follow the WAVEFORMATEX's start.
_IRQL_requires_max_(DISPATCH_LEVEL)
NTSTATUS ValidateExtensibleFormat(const WAVEFORMATEX* wave, ULONG available);
