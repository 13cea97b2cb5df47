#pragma once
// Status block the USB driver keeps in its stream memory and maps writable
// into the panel's and the ASIO host's processes. Every field is an aligned
// word or a byte written whole, so no side locks it.

#include <stddef.h>
#include <stdint.h>

struct DrvStatus
{
    uint32_t latency;    // frames per buffer in force
    uint32_t asioHalf;   // ASIO half of the current input period
    uint32_t sampleRate; // rate in force, Hz
    uint32_t restored;
    uint32_t periodCounter; // the ASIO driver writes 0 after every buffer switch
    uint32_t bufferNumber;  // output transfers in flight
    uint32_t unused18[3];
    uint32_t dolbyFlag;
    uint32_t captureBits;
    uint32_t playbackBits;
    uint32_t unused30[2];
    uint64_t kernelAddress; // always 0: no kernel address leaves the driver
    int8_t outputPeaks[4];  // 0..127 per output channel
    int8_t inputPeaks[4];   // 0..127 per input channel
    uint32_t panelFlag;     // written only by the panel
    uint32_t unused4C;
};

static_assert(sizeof(DrvStatus) == 80);
static_assert(offsetof(DrvStatus, latency) == 0x00);
static_assert(offsetof(DrvStatus, asioHalf) == 0x04);
static_assert(offsetof(DrvStatus, sampleRate) == 0x08);
static_assert(offsetof(DrvStatus, restored) == 0x0C);
static_assert(offsetof(DrvStatus, periodCounter) == 0x10);
static_assert(offsetof(DrvStatus, bufferNumber) == 0x14);
static_assert(offsetof(DrvStatus, unused18) == 0x18);
static_assert(offsetof(DrvStatus, dolbyFlag) == 0x24);
static_assert(offsetof(DrvStatus, captureBits) == 0x28);
static_assert(offsetof(DrvStatus, playbackBits) == 0x2C);
static_assert(offsetof(DrvStatus, unused30) == 0x30);
static_assert(offsetof(DrvStatus, kernelAddress) == 0x38);
static_assert(offsetof(DrvStatus, outputPeaks) == 0x40);
static_assert(offsetof(DrvStatus, inputPeaks) == 0x44);
static_assert(offsetof(DrvStatus, panelFlag) == 0x48);
static_assert(offsetof(DrvStatus, unused4C) == 0x4C);
