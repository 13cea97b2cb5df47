#pragma once
// The ASIO path's timing, one arithmetic for the engine, which places the
// host's output by it, and the ASIO driver, which reports it. A sample the
// host writes into its output half at the switch of an input period plays
// `AsioOutputLead` frames after the end of that period; through a loopback
// it is back in the host's input `AsioLatencies::input + output` frames
// after the place it was written. Kernel and user code: plain integers only.

#include <stdint.h>

// Frames of one 1-ms USB packet, rounded up (44.1 kHz: 45).
constexpr uint32_t AsioPacketFramesMax(uint32_t sampleRate)
{
    return (sampleRate + 999) / 1000;
}

// 1-ms packets per output transfer: 3 while the buffer number is 2 or less.
constexpr uint32_t AsioOutputPacketsPerTransfer(uint32_t bufferNumber)
{
    return bufferNumber <= 2 ? 3 : 2;
}

// Frames of the longest output transfer (44.1 kHz: with its extra frame).
constexpr uint32_t AsioOutputTransferFramesMax(uint32_t sampleRate, uint32_t bufferNumber)
{
    return AsioOutputPacketsPerTransfer(bufferNumber) * (sampleRate / 1000) +
           (sampleRate % 1000 != 0 ? 1 : 0);
}

// ASIO buffers beyond the first that the host may take to answer before
// its output is due; one to four buffers in all, by rate and buffer size.
constexpr uint32_t AsioPreRollLimit(uint32_t sampleRate, uint32_t latency)
{
    const uint32_t byRate = sampleRate == 44100   ? 0
                            : sampleRate == 48000 ? 1
                            : sampleRate == 96000 ? 2
                                                  : 3;
    return byRate == 3 || latency != 32 ? byRate : byRate + 1;
}

// Frames from the end of an input period to the first sample of the output
// the host gives in answer: the pre-roll, every transfer in flight, and one
// packet on each side for the 1-ms grain of both streams.
constexpr uint32_t AsioOutputLead(uint32_t sampleRate, uint32_t latency, uint32_t bufferNumber)
{
    return AsioPreRollLimit(sampleRate, latency) * latency +
           bufferNumber * AsioOutputTransferFramesMax(sampleRate, bufferNumber) +
           2 * AsioPacketFramesMax(sampleRate);
}

struct AsioLatencies
{
    uint32_t input;  // the period and the packet that completes it
    uint32_t output; // the rest of the round trip
};

constexpr AsioLatencies AsioLoopLatencies(uint32_t sampleRate, uint32_t latency,
                                          uint32_t bufferNumber)
{
    const uint32_t packet = AsioPacketFramesMax(sampleRate);
    return AsioLatencies{latency + packet,
                         AsioOutputLead(sampleRate, latency, bufferNumber) - packet};
}

static_assert(AsioPreRollLimit(44100, 256) == 0 && AsioPreRollLimit(48000, 32) == 2 &&
              AsioPreRollLimit(96000, 32) == 3 && AsioPreRollLimit(22050, 32) == 3);
static_assert(AsioOutputTransferFramesMax(44100, 4) == 89 &&
              AsioOutputTransferFramesMax(96000, 2) == 288);
