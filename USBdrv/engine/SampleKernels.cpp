#include "USBdrv/engine/SampleKernels.h"

namespace {

struct CopyOp
{
    static int32_t Apply(int32_t, int32_t source) { return source; }
};

struct AddOp
{
    static int32_t Apply(int32_t target, int32_t source) { return SaturatedAdd(target, source); }
};

// Fixed strides let the compiler vectorise the common layouts: mono rings,
// stereo staging and capture buffers, the four-channel ASIO ring.
template <class Op, size_t TargetStride, size_t SourceStride>
void Loop(int32_t* __restrict target, const int32_t* __restrict source, uint32_t count)
{
    for (size_t i = 0; i < count; ++i) {
        target[i * TargetStride] = Op::Apply(target[i * TargetStride], source[i * SourceStride]);
    }
}

// A key of its own for each pair of strides: both keep all their 32 bits.
constexpr uint64_t StridePair(uint32_t targetStride, uint32_t sourceStride)
{
    return static_cast<uint64_t>(targetStride) << 32 | sourceStride;
}

template <class Op>
void LoopAnyStride(int32_t* target, uint32_t targetStride, const int32_t* source,
                   uint32_t sourceStride, uint32_t count)
{
    switch (StridePair(targetStride, sourceStride)) {
    case StridePair(1, 1): Loop<Op, 1, 1>(target, source, count); return;
    case StridePair(1, 2): Loop<Op, 1, 2>(target, source, count); return;
    case StridePair(1, 4): Loop<Op, 1, 4>(target, source, count); return;
    case StridePair(2, 1): Loop<Op, 2, 1>(target, source, count); return;
    case StridePair(2, 2): Loop<Op, 2, 2>(target, source, count); return;
    case StridePair(2, 4): Loop<Op, 2, 4>(target, source, count); return;
    case StridePair(4, 1): Loop<Op, 4, 1>(target, source, count); return;
    default: break;
    }
    for (uint32_t i = 0; i < count; ++i) {
        int32_t* t = target + static_cast<uintptr_t>(i) * targetStride;
        *t = Op::Apply(*t, source[static_cast<uintptr_t>(i) * sourceStride]);
    }
}

template <class Op>
void FromRegions(SampleRegion target, SampleRegion source1, uint32_t count1, SampleRegion source2,
                 uint32_t count2)
{
    if (target.address == nullptr) {
        return;
    }
    if (source1.address != nullptr) {
        LoopAnyStride<Op>(target.address, target.stride, source1.address, source1.stride, count1);
    }
    if (source2.address != nullptr) {
        LoopAnyStride<Op>(target.address + static_cast<uintptr_t>(count1) * target.stride,
                          target.stride, source2.address, source2.stride, count2);
    }
}

template <class Op>
void IntoRegions(SampleRegion source, SampleRegion target1, uint32_t count1, SampleRegion target2,
                 uint32_t count2, uint32_t elementOffset)
{
    if (source.address == nullptr) {
        return;
    }
    if (target1.address != nullptr) {
        LoopAnyStride<Op>(target1.address + elementOffset, target1.stride, source.address,
                          source.stride, count1);
    }
    if (target2.address != nullptr) {
        LoopAnyStride<Op>(target2.address + elementOffset, target2.stride,
                          source.address + static_cast<uintptr_t>(count1) * source.stride,
                          source.stride, count2);
    }
}

// v for v >= 0, NOT v below.
inline int32_t Magnitude(int32_t v)
{
    return v ^ (v >> 31);
}

template <size_t Stride> uint32_t PeakLoop(const int32_t* samples, uint32_t count)
{
    int32_t peak = 0;
    for (size_t i = 0; i < count; ++i) {
        const int32_t magnitude = Magnitude(samples[i * Stride]);
        peak = magnitude > peak ? magnitude : peak;
    }
    return static_cast<uint32_t>(peak);
}

} // namespace

void CopyRegions(SampleRegion target, SampleRegion source1, uint32_t count1, SampleRegion source2,
                 uint32_t count2)
{
    FromRegions<CopyOp>(target, source1, count1, source2, count2);
}

void AddRegionsSaturated(SampleRegion target, SampleRegion source1, uint32_t count1,
                         SampleRegion source2, uint32_t count2)
{
    FromRegions<AddOp>(target, source1, count1, source2, count2);
}

void CopyIntoRegions(SampleRegion source, SampleRegion target1, uint32_t count1,
                     SampleRegion target2, uint32_t count2, uint32_t elementOffset)
{
    IntoRegions<CopyOp>(source, target1, count1, target2, count2, elementOffset);
}

void AddIntoRegionsSaturated(SampleRegion source, SampleRegion target1, uint32_t count1,
                             SampleRegion target2, uint32_t count2, uint32_t elementOffset)
{
    IntoRegions<AddOp>(source, target1, count1, target2, count2, elementOffset);
}

void ZeroRegion(SampleRegion target, uint32_t count)
{
    if (target.address == nullptr) {
        return;
    }
    if (target.stride == 1) {
        RtlZeroMemory(target.address, static_cast<size_t>(count) * sizeof(int32_t));
        return;
    }
    for (uint32_t i = 0; i < count; ++i) {
        target.address[static_cast<uintptr_t>(i) * target.stride] = 0;
    }
}

uint32_t PeakOfRegion(SampleRegion region, uint32_t count)
{
    if (region.address == nullptr) {
        return 0;
    }
    switch (region.stride) {
    case 1: return PeakLoop<1>(region.address, count);
    case 2: return PeakLoop<2>(region.address, count);
    default: break;
    }
    int32_t peak = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const int32_t magnitude =
            Magnitude(region.address[static_cast<uintptr_t>(i) * region.stride]);
        peak = magnitude > peak ? magnitude : peak;
    }
    return static_cast<uint32_t>(peak);
}

uint32_t PeakOfRun(const SampleRun& run)
{
    const uint32_t peak1 = PeakOfRegion(run.region1, run.count1);
    const uint32_t peak2 = PeakOfRegion(run.region2, run.count2);
    return peak1 > peak2 ? peak1 : peak2;
}
