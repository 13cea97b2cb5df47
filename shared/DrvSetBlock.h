#pragma once
// The 500-byte settings block: the USB driver's persisted settings, the body
// of the panel's settings command and the middle of the panel's DrvSet.

#include <stddef.h>
#include <stdint.h>

// Mute flag and the left and right fader steps of one mixer strip.
struct StripState
{
    uint32_t mute;
    uint32_t left;
    uint32_t right;
};

static_assert(sizeof(StripState) == 12);
static_assert(offsetof(StripState, mute) == 0x0);
static_assert(offsetof(StripState, left) == 0x4);
static_assert(offsetof(StripState, right) == 0x8);

// The one cable that may start at a source jack. Record index is
// port x 4 + jack, the port numbered like DrvClientKind.
struct PatchLink
{
    int32_t connected;
    int32_t linkCount; // cables that end at the target jack of the same index
    int32_t targetPort;
    int32_t targetSide;
    int32_t targetJack;
    int32_t portMute;    // meaningful in the first record of a port only
    int32_t inputSource; // rewritten by the engine after every settings write
};

static_assert(sizeof(PatchLink) == 28);
static_assert(offsetof(PatchLink, connected) == 0x00);
static_assert(offsetof(PatchLink, linkCount) == 0x04);
static_assert(offsetof(PatchLink, targetPort) == 0x08);
static_assert(offsetof(PatchLink, targetSide) == 0x0C);
static_assert(offsetof(PatchLink, targetJack) == 0x10);
static_assert(offsetof(PatchLink, portMute) == 0x14);
static_assert(offsetof(PatchLink, inputSource) == 0x18);

struct DrvSetBlock
{
    uint32_t sampleRate; // Hz
    uint32_t latency;    // only stored: the latency in force is DrvStatus's
    uint32_t bufferNumber;
    StripState endpointStrips[2]; // the panel's; the engine only keeps them
    uint32_t reserved;
    PatchLink links[16]; // index port x 4 + jack
    uint32_t formatMarker;
    uint32_t mixCh34ToCh12; // non-zero: outputs 3 and 4 are added to 1 and 2
    uint8_t revisionLetter;
    uint8_t firmwareMajor;
    uint8_t firmwareMinor;
    uint8_t unused;
};

static_assert(sizeof(DrvSetBlock) == 500);
static_assert(offsetof(DrvSetBlock, sampleRate) == 0x000);
static_assert(offsetof(DrvSetBlock, latency) == 0x004);
static_assert(offsetof(DrvSetBlock, bufferNumber) == 0x008);
static_assert(offsetof(DrvSetBlock, endpointStrips) == 0x00C);
static_assert(offsetof(DrvSetBlock, reserved) == 0x024);
static_assert(offsetof(DrvSetBlock, links) == 0x028);
static_assert(offsetof(DrvSetBlock, formatMarker) == 0x1E8);
static_assert(offsetof(DrvSetBlock, mixCh34ToCh12) == 0x1EC);
static_assert(offsetof(DrvSetBlock, revisionLetter) == 0x1F0);
static_assert(offsetof(DrvSetBlock, firmwareMajor) == 0x1F1);
static_assert(offsetof(DrvSetBlock, firmwareMinor) == 0x1F2);
static_assert(offsetof(DrvSetBlock, unused) == 0x1F3);

// What the USB driver uses when nothing usable is stored, and its ranges.
constexpr uint32_t DRV_SAMPLE_RATE_DEFAULT = 44100;
constexpr uint32_t DRV_LATENCY_DEFAULT = 256;
constexpr uint32_t DRV_LATENCY_MIN = 32;
constexpr uint32_t DRV_LATENCY_MAX = 1024;
constexpr uint32_t DRV_BUFFER_NUMBER_DEFAULT = 4;
constexpr uint32_t DRV_BUFFER_NUMBER_MIN = 2;
constexpr uint32_t DRV_BUFFER_NUMBER_MAX = 10;
