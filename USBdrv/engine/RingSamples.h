#pragma once
// The samples of one channel in the regions of a ring whose indices move in
// whole frames, so that a wrap never splits a frame.

#include <stdint.h>

#include "shared/RingBuffer.h"
#include "USBdrv/engine/SampleKernels.h"

// Sample `channel` of every frame, for frames of `channels` samples that
// take `frameElements` elements of the ring.
inline SampleRun ChannelOfFrames(const CRingRegions& regions, uint32_t channel, uint32_t channels,
                                 uint32_t frameElements)
{
    SampleRun run = {};
    run.region1 = SampleRegion{reinterpret_cast<int32_t*>(regions.first) + channel, channels};
    run.count1 = regions.firstCount / frameElements;
    if (regions.second != nullptr) {
        run.region2 = SampleRegion{reinterpret_cast<int32_t*>(regions.second) + channel, channels};
        run.count2 = regions.secondCount / frameElements;
    }
    return run;
}
