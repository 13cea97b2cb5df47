#pragma once
// The panel's 536-byte settings record, stored byte for byte in the user's
// registry; its middle 500 bytes are the block the USB driver receives.

#include <stddef.h>
#include <stdint.h>

#include "shared/DrvSetBlock.h"

// Indices into both pairs of strips.
constexpr int32_t STRIP_OUTPUT = 0;
constexpr int32_t STRIP_INPUT = 1;

struct DrvSet
{
    uint32_t wheelStep;
    uint32_t toggleFlag;
    uint32_t modeIndex;
    DrvSetBlock block;
    StripState deviceStrips[2]; // sent to the device over HID, not to the driver
};

static_assert(sizeof(DrvSet) == 536);
static_assert(offsetof(DrvSet, wheelStep) == 0x000);
static_assert(offsetof(DrvSet, toggleFlag) == 0x004);
static_assert(offsetof(DrvSet, modeIndex) == 0x008);
static_assert(offsetof(DrvSet, block) == 0x00C);
static_assert(offsetof(DrvSet, deviceStrips) == 0x200);

// The block's fields where the panel's table places them.
static_assert(offsetof(DrvSet, block) + offsetof(DrvSetBlock, sampleRate) == 0x00C);
static_assert(offsetof(DrvSet, block) + offsetof(DrvSetBlock, latency) == 0x010);
static_assert(offsetof(DrvSet, block) + offsetof(DrvSetBlock, bufferNumber) == 0x014);
static_assert(offsetof(DrvSet, block) + offsetof(DrvSetBlock, endpointStrips) == 0x018);
static_assert(offsetof(DrvSet, block) + offsetof(DrvSetBlock, reserved) == 0x030);
static_assert(offsetof(DrvSet, block) + offsetof(DrvSetBlock, links) == 0x034);
static_assert(offsetof(DrvSet, block) + offsetof(DrvSetBlock, formatMarker) == 0x1F4);
static_assert(offsetof(DrvSet, block) + offsetof(DrvSetBlock, mixCh34ToCh12) == 0x1F8);
static_assert(offsetof(DrvSet, block) + offsetof(DrvSetBlock, revisionLetter) == 0x1FC);
static_assert(offsetof(DrvSet, block) + offsetof(DrvSetBlock, firmwareMajor) == 0x1FD);
static_assert(offsetof(DrvSet, block) + offsetof(DrvSetBlock, firmwareMinor) == 0x1FE);
static_assert(offsetof(DrvSet, block) + offsetof(DrvSetBlock, unused) == 0x1FF);
