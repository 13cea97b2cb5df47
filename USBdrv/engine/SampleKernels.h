#pragma once
// The engine's sample loops. Samples are left-justified signed 32-bit
// integers; strides count samples, not bytes. A run of samples may come in
// two regions when it wraps at the end of a ring.

#include <stdint.h>

#include <wdm.h>

struct SampleRegion
{
    int32_t* address; // null: nothing there
    uint32_t stride;  // in samples
};

// Up to two regions that together hold one run of samples in order.
struct SampleRun
{
    SampleRegion region1;
    uint32_t count1;
    SampleRegion region2;
    uint32_t count2;
};

// Sums clip at the ends of the 32-bit range instead of wrapping. Written
// without branches or 64-bit arithmetic so that the loops vectorise.
inline int32_t SaturatedAdd(int32_t a, int32_t b)
{
    const int32_t sum = static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
    const int32_t overflowed = ((a ^ sum) & (b ^ sum)) >> 31; // all ones when the sign broke
    const int32_t clipped = (a >> 31) ^ INT32_MAX;
    return (clipped & overflowed) | (sum & ~overflowed);
}

// Copy or add count1 samples of source1 and then count2 of source2 into
// consecutive samples of target.
_IRQL_requires_max_(DISPATCH_LEVEL)
void CopyRegions(SampleRegion target, SampleRegion source1, uint32_t count1, SampleRegion source2,
                 uint32_t count2);
_IRQL_requires_max_(DISPATCH_LEVEL)
void AddRegionsSaturated(SampleRegion target, SampleRegion source1, uint32_t count1,
                         SampleRegion source2, uint32_t count2);

// Copy or add consecutive samples of source into count1 samples of target1
// and then count2 samples of target2; both target addresses are first moved
// by elementOffset samples (the channel of an interleaved ring).
_IRQL_requires_max_(DISPATCH_LEVEL)
void CopyIntoRegions(SampleRegion source, SampleRegion target1, uint32_t count1,
                     SampleRegion target2, uint32_t count2, uint32_t elementOffset);
_IRQL_requires_max_(DISPATCH_LEVEL)
void AddIntoRegionsSaturated(SampleRegion source, SampleRegion target1, uint32_t count1,
                             SampleRegion target2, uint32_t count2, uint32_t elementOffset);

_IRQL_requires_max_(DISPATCH_LEVEL)
void ZeroRegion(SampleRegion target, uint32_t count);

// Largest magnitude of count samples, 0 to 0x7FFFFFFF. A negative sample
// counts as its one's complement, so -1 is 0 and INT32_MIN is INT32_MAX.
_IRQL_requires_max_(DISPATCH_LEVEL)
uint32_t PeakOfRegion(SampleRegion region, uint32_t count);
_IRQL_requires_max_(DISPATCH_LEVEL)
uint32_t PeakOfRun(const SampleRun& run);

// The meters' byte for a magnitude: 0 to 127.
inline int8_t PeakByte(uint32_t magnitude)
{
    return static_cast<int8_t>(magnitude >> 24);
}
