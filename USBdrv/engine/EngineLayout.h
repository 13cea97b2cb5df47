#pragma once
// The dimensions of the engine's tables, each named once, and the index of
// an entry in each table. Every table is laid out row by row in the order
// its index helper takes its arguments.

#include <stdint.h>

#include "shared/DrvClientKind.h"
#include "shared/DrvSetBlock.h"

constexpr uint32_t ENGINE_CLIENT_KINDS = static_cast<uint32_t>(DrvClientKind::ENDENUM);
constexpr uint32_t ENGINE_DIRECTIONS = 2; // DRVDIR_OUTPUT, DRVDIR_INPUT
constexpr uint32_t ENGINE_CHANNELS = DRV_LOGICAL_CHANNELS;
constexpr uint32_t ENGINE_HALVES = 2;                   // of a double buffer
constexpr uint32_t ENGINE_JACKS = DRV_LOGICAL_CHANNELS; // of one routing port

static_assert(DRVDIR_OUTPUT < ENGINE_DIRECTIONS && DRVDIR_INPUT < ENGINE_DIRECTIONS,
              "directions index the tables");

// A routing port is a client kind.
constexpr uint32_t ENGINE_ROUTING_SLOTS = ENGINE_CLIENT_KINDS * ENGINE_JACKS;
static_assert(ENGINE_ROUTING_SLOTS == sizeof(DrvSetBlock::links) / sizeof(PatchLink),
              "one routing record for each slot");

constexpr uint32_t ENGINE_CLIENT_BUFFER_ENTRIES =
    ENGINE_CLIENT_KINDS * ENGINE_DIRECTIONS * ENGINE_CHANNELS * ENGINE_HALVES;
constexpr uint32_t ENGINE_CLIENT_RING_ENTRIES =
    ENGINE_CLIENT_KINDS * ENGINE_DIRECTIONS * ENGINE_CHANNELS;
constexpr uint32_t ENGINE_ENABLE_MASK_ENTRIES = ENGINE_CLIENT_KINDS * ENGINE_DIRECTIONS;
constexpr uint32_t ENGINE_HARDWARE_BUFFER_ENTRIES =
    ENGINE_HALVES * ENGINE_DIRECTIONS * ENGINE_CHANNELS;

constexpr uint32_t KindIndex(DrvClientKind kind)
{
    return static_cast<uint32_t>(kind);
}

constexpr uint32_t EnableMaskIndex(DrvClientKind kind, uint32_t direction)
{
    return KindIndex(kind) * ENGINE_DIRECTIONS + direction;
}

constexpr uint32_t ClientRingIndex(DrvClientKind kind, uint32_t direction, uint32_t channel)
{
    return (KindIndex(kind) * ENGINE_DIRECTIONS + direction) * ENGINE_CHANNELS + channel;
}

constexpr uint32_t ClientBufferIndex(DrvClientKind kind, uint32_t direction, uint32_t channel,
                                     uint32_t half)
{
    return ((KindIndex(kind) * ENGINE_DIRECTIONS + direction) * ENGINE_CHANNELS + channel) *
               ENGINE_HALVES +
           half;
}

constexpr uint32_t HardwareBufferIndex(uint32_t half, uint32_t direction, uint32_t channel)
{
    return (half * ENGINE_DIRECTIONS + direction) * ENGINE_CHANNELS + channel;
}

// Routing records and routing rings share one index.
constexpr uint32_t LinkIndex(DrvClientKind port, uint32_t jack)
{
    return KindIndex(port) * ENGINE_JACKS + jack;
}

// The slot a routing record's cable ends at; CUsbCommon::CheckLinks has
// brought its target into range.
constexpr uint32_t LinkTargetIndex(const PatchLink& link)
{
    return LinkIndex(static_cast<DrvClientKind>(link.targetPort),
                     static_cast<uint32_t>(link.targetJack));
}
