// StretchBlt: which source pixel lands where for enlargements, reductions
// and mirrors, and how the stretch modes combine the pixels a reduction drops.
#include "gdi_test_support.h"

#include "case_name.h"

#include <windows.h>

#include <gtest/gtest.h>

namespace {

using gdi_test::MemoryCanvas;

// A source whose pixel (x, y) has the colour RGB(x, y, 0).
void PaintCoordinates(MemoryCanvas& canvas, int width, int height)
{
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            SetPixel(canvas.Dc(), x, y, RGB(x, y, 0));
        }
    }
}

struct SizeCase
{
    const char* name;
    int srcWidth, srcHeight, dstWidth, dstHeight;
};

Q57_PRINT_CASE_AS_NAME(SizeCase)

class StretchSize : public testing::TestWithParam<SizeCase>
{
};

TEST_P(StretchSize, ColorOnColorTakesTheSourcePixelUnderEachTargetPixelCentre)
{
    const SizeCase& c = GetParam();
    MemoryCanvas source(c.srcWidth, c.srcHeight);
    PaintCoordinates(source, c.srcWidth, c.srcHeight);
    // The canvas is one pixel larger on every side than the rectangle drawn into. Its fill has
    // blue 99 while PaintCoordinates leaves blue at 0, so a copied pixel can't pass for the
    // untouched border.
    MemoryCanvas target(c.dstWidth + 2, c.dstHeight + 2, RGB(0, 0, 99));
    SetStretchBltMode(target.Dc(), COLORONCOLOR);
    ASSERT_TRUE(StretchBlt(target.Dc(), 1, 1, c.dstWidth, c.dstHeight, source.Dc(), 0, 0,
                           c.srcWidth, c.srcHeight, SRCCOPY));
    for (int y = 0; y < c.dstHeight; ++y) {
        for (int x = 0; x < c.dstWidth; ++x) {
            // The centre of target pixel x lies at (x + 0.5) * srcWidth / dstWidth in the source;
            // doubling both parts keeps that in integers, and the division truncates. For
            // OddShrink, 7 columns to 3, x = 0, 1, 2 gives 7/6, 21/6 and 35/6, so columns 1, 3 and
            // 5 are kept.
            const int sx = (2 * x + 1) * c.srcWidth / (2 * c.dstWidth);
            const int sy = (2 * y + 1) * c.srcHeight / (2 * c.dstHeight);
            ASSERT_EQ(target.At(x + 1, y + 1), RGB(sx, sy, 0)) << "target " << x << "," << y;
        }
    }
    EXPECT_EQ(target.At(0, 0), RGB(0, 0, 99)) << "outside the target rectangle";
    EXPECT_EQ(target.At(c.dstWidth + 1, c.dstHeight + 1), RGB(0, 0, 99));
}

INSTANTIATE_TEST_SUITE_P(
    StretchBlt, StretchSize,
    testing::Values(SizeCase{"SameSize", 5, 4, 5, 4}, SizeCase{"Double", 3, 2, 6, 4},
                    SizeCase{"Triple", 2, 2, 6, 6}, SizeCase{"Half", 8, 6, 4, 3},
                    SizeCase{"OddShrink", 7, 5, 3, 2}, SizeCase{"WiderAndShorter", 3, 6, 9, 2}),
    sim::CaseName());

TEST(StretchBlt, OppositeSignsMirror)
{
    MemoryCanvas source(3, 1);
    PaintCoordinates(source, 3, 1);
    MemoryCanvas target(3, 1);
    // A width of -3 from x 2 covers target columns 2, 1, 0, so source column 0 lands on 2 and
    // source column 2 on 0.
    ASSERT_TRUE(StretchBlt(target.Dc(), 2, 0, -3, 1, source.Dc(), 0, 0, 3, 1, SRCCOPY));
    EXPECT_EQ(target.At(0, 0), RGB(2, 0, 0));
    EXPECT_EQ(target.At(2, 0), RGB(0, 0, 0));
}

struct ModeCase
{
    const char* name;
    int mode;
    COLORREF expected;
};

Q57_PRINT_CASE_AS_NAME(ModeCase)

class StretchModeOfReduction : public testing::TestWithParam<ModeCase>
{
};

TEST_P(StretchModeOfReduction, CombinesTheDroppedPixels)
{
    MemoryCanvas source(2, 1, RGB(0xF0, 0x0F, 0x80));
    SetPixel(source.Dc(), 1, 0, RGB(0x30, 0x3F, 0x00));
    MemoryCanvas target(1, 1);
    // SetStretchBltMode returns the mode it replaces, so this line both sets the case's mode and
    // checks what a fresh DC starts with.
    EXPECT_EQ(SetStretchBltMode(target.Dc(), GetParam().mode), BLACKONWHITE) << "the default mode";
    ASSERT_TRUE(StretchBlt(target.Dc(), 0, 0, 1, 1, source.Dc(), 0, 0, 2, 1, SRCCOPY));
    EXPECT_EQ(target.At(0, 0), GetParam().expected);
}

// Red shows the rules, from 0xF0 and 0x30: AND gives 0x30, OR gives 0xF0, the mean is 0x120 / 2 =
// 0x90. COLORONCOLOR keeps the right pixel, since the centre rule gives (2 * 0 + 1) * 2 / 2 = 1.
INSTANTIATE_TEST_SUITE_P(
    StretchBlt, StretchModeOfReduction,
    testing::Values(ModeCase{"BlackOnWhiteAnds", BLACKONWHITE, RGB(0x30, 0x0F, 0x00)},
                    ModeCase{"WhiteOnBlackOrs", WHITEONBLACK, RGB(0xF0, 0x3F, 0x80)},
                    ModeCase{"HalftoneAverages", HALFTONE, RGB(0x90, 0x27, 0x40)},
                    ModeCase{"ColorOnColorKeepsOne", COLORONCOLOR, RGB(0x30, 0x3F, 0x00)}),
    sim::CaseName());

} // namespace
