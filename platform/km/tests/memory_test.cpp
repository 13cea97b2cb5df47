/*
 * Pins down the edges of the Rtl memory routines: comparison yields the length of the equal
 * prefix, not an ordering, and fill, zero and copy touch only the bytes they are given.
 */
#include <wdm.h>

#include <gtest/gtest.h>

namespace {

TEST(RtlMemory, CompareCountsTheEqualPrefix)
{
    const UCHAR a[] = {1, 2, 3, 4};
    const UCHAR b[] = {1, 2, 9, 4};
    // Stops at index 2, where 3 meets 9. The equal 4 behind it does not count.
    EXPECT_EQ(RtlCompareMemory(a, b, sizeof a), 2u);
    EXPECT_EQ(RtlCompareMemory(a, a, sizeof a), 4u);
    EXPECT_EQ(RtlCompareMemory(a, b, 0), 0u);
    EXPECT_TRUE(RtlEqualMemory(a, b, 2));
    EXPECT_FALSE(RtlEqualMemory(a, b, 3));
}

TEST(RtlMemory, FillZeroCopyMove)
{
    UCHAR buffer[8];
    RtlFillMemory(buffer, sizeof buffer, 0xAB);
    EXPECT_EQ(buffer[7], 0xAB);
    RtlZeroMemory(buffer, 4);
    EXPECT_EQ(buffer[3], 0);
    EXPECT_EQ(buffer[4], 0xAB);
    const UCHAR source[] = {1, 2, 3};
    RtlCopyMemory(buffer, source, sizeof source);
    EXPECT_EQ(buffer[2], 3);
    // Moves {1, 2, 3} up by one, giving {1, 1, 2, 3}. A plain forward copy would smear the 1 over
    // all of them.
    RtlMoveMemory(buffer + 1, buffer, 3); // overlapping
    EXPECT_EQ(buffer[1], 1);
    EXPECT_EQ(buffer[3], 3);
}

} // namespace
