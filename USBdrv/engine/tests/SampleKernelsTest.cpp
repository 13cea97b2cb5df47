/*
 * Checks the sample loops for adding, peak, copy and clear on small arrays with results worked out
 * by hand. A SampleRegion is an address and a stride in samples; a transfer that wraps in a ring
 * is given as two regions with a count each. Samples between the strides hold a marker value, so
 * that a write outside the stride shows. The parameterised tests cover the ends of the 32-bit
 * range and the large strides.
 */
#include "USBdrv/engine/SampleKernels.h"
#include "USBdrv/engine/tests/PrintedParamName.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <vector>

namespace {

struct AddCase
{
    int32_t a;
    int32_t b;
    int32_t sum;
};

void PrintTo(const AddCase& c, std::ostream* os)
{
    *os << c.a << " + " << c.b;
}

class SaturatedAddTest : public ::testing::TestWithParam<AddCase>
{
};

// Both orders of the operands are tried, as the clip must not depend on which of them is the large
// one.
TEST_P(SaturatedAddTest, ClipsAtTheEndsOfTheRange)
{
    const AddCase& c = GetParam();
    EXPECT_EQ(c.sum, SaturatedAdd(c.a, c.b));
    EXPECT_EQ(c.sum, SaturatedAdd(c.b, c.a));
}

// 0x40000000 twice is one past INT32_MAX and clips, and INT32_MIN twice would wrap to 0 without
// the clip. INT32_MAX + INT32_MIN is -1 and INT32_MAX - 1 + 1 is just INT32_MAX: sums that fit
// must come out exact.
INSTANTIATE_TEST_SUITE_P(
    Sums, SaturatedAddTest,
    ::testing::Values(AddCase{INT32_MAX, 1, INT32_MAX}, AddCase{INT32_MIN, -1, INT32_MIN},
                      AddCase{0x40000000, 0x40000000, INT32_MAX},
                      AddCase{INT32_MIN, INT32_MIN, INT32_MIN}, AddCase{INT32_MAX, INT32_MIN, -1},
                      AddCase{1000, -3000, -2000}, AddCase{INT32_MAX - 1, 1, INT32_MAX}),
    PrintedParamName());

struct PeakCase
{
    int32_t sample;
    int8_t peakByte;
};

void PrintTo(const PeakCase& c, std::ostream* os)
{
    *os << "sample " << c.sample;
}

class PeakByteTest : public ::testing::TestWithParam<PeakCase>
{
};

// The complement of a negative sample never overflows, where negating INT32_MIN would. The peak
// byte is the top byte of the result: -0x01000000 complements to 0x00FFFFFF and gives 0, one less
// gives 0x01000000 and so 1.
TEST_P(PeakByteTest, NegativeSamplesCountAsTheirComplement)
{
    const PeakCase& c = GetParam();
    // The zeros around the sample make it the peak whatever its sign, because its complement is at
    // least 0.
    int32_t samples[3] = {0, c.sample, 0};
    EXPECT_EQ(c.peakByte, PeakByte(PeakOfRegion(SampleRegion{samples, 1}, 3)));
}

INSTANTIATE_TEST_SUITE_P(Samples, PeakByteTest,
                         ::testing::Values(PeakCase{-1, 0}, PeakCase{INT32_MIN, 127},
                                           PeakCase{INT32_MAX, 127}, PeakCase{0x00FFFFFF, 0},
                                           PeakCase{0x01000000, 1}, PeakCase{-0x01000000, 0},
                                           PeakCase{-0x01000001, 1}, PeakCase{0x40000000, 64}),
                         PrintedParamName());

TEST(SampleKernelsTest, PeakLooksOnlyAtTheSamplesOfItsStrideAndCount)
{
    int32_t samples[6] = {0x01000000, INT32_MAX, 0x02000000, INT32_MAX, 0x03000000, INT32_MAX};
    // Stride 2 with three samples reads elements 0, 2 and 4. Any INT32_MAX between them would give
    // 127.
    EXPECT_EQ(3, PeakByte(PeakOfRegion(SampleRegion{samples, 2}, 3)));
    EXPECT_EQ(2, PeakByte(PeakOfRegion(SampleRegion{samples, 2}, 2)));
    // A null region has peak 0, whatever its count.
    EXPECT_EQ(0u, PeakOfRegion(SampleRegion{nullptr, 2}, 3));
}

TEST(SampleKernelsTest, PeakOfARunCoversBothRegions)
{
    int32_t first[2] = {0x01000000, 0x02000000};
    int32_t second[2] = {INT32_MIN, 0};
    const SampleRun run = {SampleRegion{first, 1}, 2, SampleRegion{second, 1}, 2};
    // The first region alone would give 2; the 127 comes from INT32_MIN in the second.
    EXPECT_EQ(127, PeakByte(PeakOfRun(run)));
}

TEST(SampleKernelsTest, RegionsGoInOrderIntoConsecutiveTargetSamples)
{
    // Source region 1 is channel 1 of a 3-channel block, region 2 plain.
    int32_t first[6] = {0, 10, 0, 0, 11, 0};
    int32_t second[3] = {12, 13, 14};
    std::vector<int32_t> target(10, -7);
    // Elements 1 and 4 of the first source are taken, then the three of the second, and the target
    // goes on at stride 2 across the change of region.
    CopyRegions(SampleRegion{target.data(), 2}, SampleRegion{first + 1, 3}, 2,
                SampleRegion{second, 1}, 3);
    EXPECT_EQ((std::vector<int32_t>{10, -7, 11, -7, 12, -7, 13, -7, 14, -7}), target);

    // The same samples go onto the copied ones, so each doubles and the -7 between them stays.
    AddRegionsSaturated(SampleRegion{target.data(), 2}, SampleRegion{first + 1, 3}, 2,
                        SampleRegion{second, 1}, 3);
    EXPECT_EQ((std::vector<int32_t>{20, -7, 22, -7, 24, -7, 26, -7, 28, -7}), target);
}

TEST(SampleKernelsTest, IntoRegionsMovesBothTargetsByTheElementOffset)
{
    // Channel 2 of a 4-channel ring whose run wraps after two frames.
    std::vector<int32_t> ring(16, 0);
    const int32_t source[4] = {1, 2, 3, 4};
    // The last argument is an offset in elements added to both target addresses. Samples 1 and 2
    // go to elements 8 + 2 and 12 + 2, then 3 and 4 to 0 + 2 and 4 + 2. The source is only read;
    // the cast is there because a region holds a non-const pointer.
    CopyIntoRegions(SampleRegion{const_cast<int32_t*>(source), 1}, SampleRegion{&ring[8], 4}, 2,
                    SampleRegion{&ring[0], 4}, 2, 2);
    EXPECT_EQ((std::vector<int32_t>{0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 1, 0, 0, 0, 2, 0}), ring);

    AddIntoRegionsSaturated(SampleRegion{const_cast<int32_t*>(source), 1},
                            SampleRegion{&ring[8], 4}, 2, SampleRegion{&ring[0], 4}, 2, 2);
    EXPECT_EQ((std::vector<int32_t>{0, 0, 6, 0, 0, 0, 8, 0, 0, 0, 2, 0, 0, 0, 4, 0}), ring);
}

TEST(SampleKernelsTest, ANullAddressSkipsOnlyItsPart)
{
    std::vector<int32_t> target(4, -1);
    int32_t second[2] = {5, 6};
    // The null first source still uses up its two target samples, so 5 and 6 land at elements 2
    // and 3.
    CopyRegions(SampleRegion{target.data(), 1}, SampleRegion{nullptr, 1}, 2,
                SampleRegion{second, 1}, 2);
    EXPECT_EQ((std::vector<int32_t>{-1, -1, 5, 6}), target);

    // A null target, and in the next call a null source, leaves nothing to do for either region.
    CopyRegions(SampleRegion{nullptr, 1}, SampleRegion{second, 1}, 2, SampleRegion{second, 1}, 2);
    CopyIntoRegions(SampleRegion{nullptr, 1}, SampleRegion{target.data(), 1}, 4,
                    SampleRegion{nullptr, 1}, 0, 0);
    EXPECT_EQ((std::vector<int32_t>{-1, -1, 5, 6}), target);

    // The skipped first target still uses up one source sample: 5 is dropped and 6 goes to element
    // 0.
    CopyIntoRegions(SampleRegion{second, 1}, SampleRegion{nullptr, 1}, 1,
                    SampleRegion{target.data(), 1}, 1, 0);
    EXPECT_EQ((std::vector<int32_t>{6, -1, 5, 6}), target);
}

struct StrideCase
{
    uint32_t targetStride;
    uint32_t sourceStride;
};

void PrintTo(const StrideCase& c, std::ostream* os)
{
    *os << "target stride " << c.targetStride << ", source stride " << c.sourceStride;
}

// Strides that share their low byte with a stride the loops have a fixed
// version for, as a client buffer of a wide interleaved block may.
class LargeStrideTest : public ::testing::TestWithParam<StrideCase>
{
protected:
    static constexpr uint32_t kSamples = 5;
    static constexpr int32_t kBetween = -7;

    // Samples 1 .. kSamples at `stride`, kBetween elsewhere.
    static std::vector<int32_t> Strided(uint32_t stride)
    {
        std::vector<int32_t> samples(kSamples * stride, kBetween);
        for (uint32_t i = 0; i < kSamples; ++i) {
            samples[i * stride] = static_cast<int32_t>(i + 1);
        }
        return samples;
    }

    // Passes when 1 to 5 stand at the stride and the rest is still kBetween. The count works
    // because kBetween is not one of the sample values.
    static void ExpectStrided(const std::vector<int32_t>& target, uint32_t stride)
    {
        std::vector<int32_t> atStride;
        for (uint32_t i = 0; i < kSamples; ++i) {
            atStride.push_back(target[i * stride]);
        }
        EXPECT_EQ((std::vector<int32_t>{1, 2, 3, 4, 5}), atStride);
        EXPECT_EQ(target.size() - kSamples,
                  static_cast<size_t>(std::count(target.begin(), target.end(), kBetween)))
            << "only the samples at the stride are written";
    }
};

TEST_P(LargeStrideTest, EverySampleIsTakenAndPlacedAtItsOwnStride)
{
    const StrideCase& c = GetParam();
    std::vector<int32_t> source = Strided(c.sourceStride);
    const SampleRegion first = {source.data(), c.sourceStride};
    // Starts at sample 4, right behind the three taken from the first region, so `first` also
    // describes all five samples as one source.
    const SampleRegion second = {source.data() + 3 * c.sourceStride, c.sourceStride};

    std::vector<int32_t> target(kSamples * c.targetStride, kBetween);
    CopyRegions(SampleRegion{target.data(), c.targetStride}, first, 3, second, 2);
    ExpectStrided(target, c.targetStride);

    // Back to the marker, or the result of the first copy would satisfy the second check.
    target.assign(target.size(), kBetween);
    // Here the split is in the target, two samples and then three, while the source is one region.
    CopyIntoRegions(first, SampleRegion{target.data(), c.targetStride}, 2,
                    SampleRegion{target.data() + 2 * c.targetStride, c.targetStride}, 3, 0);
    ExpectStrided(target, c.targetStride);
}

// 257, 513 and 1025 have the low byte 1, 258 has 2 and 516 has 4. A loop chosen by the low byte
// would take stride 258 for 2 and read kBetween as the second sample.
INSTANTIATE_TEST_SUITE_P(Strides, LargeStrideTest,
                         ::testing::Values(StrideCase{4, 1025}, StrideCase{1, 257},
                                           StrideCase{1, 258}, StrideCase{2, 513},
                                           StrideCase{2, 516}, StrideCase{1025, 4},
                                           StrideCase{1025, 1025}),
                         PrintedParamName());

TEST(SampleKernelsTest, ZeroRegionClearsOnlyItsStride)
{
    std::vector<int32_t> samples(6, 9);
    // Clears elements 1, 3 and 5, the last of them the end of the array; the count is in samples,
    // not in elements passed over.
    ZeroRegion(SampleRegion{samples.data() + 1, 2}, 3);
    EXPECT_EQ((std::vector<int32_t>{9, 0, 9, 0, 9, 0}), samples);
    ZeroRegion(SampleRegion{samples.data(), 1}, 2);
    EXPECT_EQ((std::vector<int32_t>{0, 0, 9, 0, 9, 0}), samples);
}

} // namespace
