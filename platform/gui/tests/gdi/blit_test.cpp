// Block transfers: every raster operation the controls use, pixel by pixel,
// colour and monochrome conversions, and the transparent-blit recipe.
#include "gdi_test_support.h"

#include "case_name.h"

#include <windows.h>

#include <gtest/gtest.h>

namespace {

using gdi_test::MemoryCanvas;

// Draws with BitBlt and PatBlt between small in-memory bitmaps and reads single pixels back. The
// parameterised test runs one blit per raster operation and compares it with a lambda that
// computes the same bits from pattern, source and destination. The later tests cover clipping, the
// colour rules between 1-bit and colour bitmaps, and a masked blit that chains both conversions.
// Brushes and bitmaps are selected into a DC for the drawing and deselected before they are
// deleted.
constexpr COLORREF kPattern = RGB(0xF0, 0x0F, 0xAA);
// In the red bytes 0xF0, 0xCC and 0xAA the eight bit positions run through all eight combinations
// of pattern, source and destination bits. A wrong operation therefore shows up in that one
// channel: SRCAND must give 0xCC & 0xAA = 0x88.
constexpr COLORREF kSource = RGB(0xCC, 0x33, 0x5A);
constexpr COLORREF kDestination = RGB(0xAA, 0x55, 0x0F);

struct RopCase
{
    const char* name;
    DWORD rop;
    // Works on the whole COLORREF, so an inverted result also has its unused top byte set. A plain
    // function pointer suffices because the lambdas capture nothing.
    COLORREF (*expected)(COLORREF p, COLORREF s, COLORREF d);
};

Q57_PRINT_CASE_AS_NAME(RopCase)

class RasterOperation : public testing::TestWithParam<RopCase>
{
};

TEST_P(RasterOperation, CombinesPatternSourceAndDestinationAsDocumented)
{
    const RopCase& c = GetParam();
    MemoryCanvas source(4, 4, kSource);
    MemoryCanvas target(8, 8, kDestination);
    HBRUSH brush = CreateSolidBrush(kPattern);
    HGDIOBJ old = SelectObject(target.Dc(), brush);

    // The rectangle covers columns and rows 2 to 5, so (2, 2) and (5, 5) are its first and last
    // pixels, and columns 1 and 6 lie just outside.
    ASSERT_TRUE(BitBlt(target.Dc(), 2, 2, 4, 4, source.Dc(), 0, 0, c.rop));

    // The mask drops the top byte that ~ sets. For NOTSRCCOPY, ~0x5A33CC is 0xFFA5CC33, while the
    // pixel reads 0xA5CC33.
    EXPECT_EQ(target.At(2, 2), c.expected(kPattern, kSource, kDestination) & 0xFFFFFF);
    EXPECT_EQ(target.At(5, 5), c.expected(kPattern, kSource, kDestination) & 0xFFFFFF);
    EXPECT_EQ(target.At(1, 2), kDestination) << "left of the rectangle";
    EXPECT_EQ(target.At(6, 5), kDestination) << "right of the rectangle";
    // A brush still selected into a DC cannot be deleted, so the old one goes back first.
    SelectObject(target.Dc(), old);
    DeleteObject(brush);
}

// The constant results are written as COLORREF{...} because a bare 0 would make the lambda return
// int, and it would no longer convert to the function pointer in RopCase.
INSTANTIATE_TEST_SUITE_P(
    BitBlt, RasterOperation,
    testing::Values(
        RopCase{"SrcCopy", SRCCOPY, [](COLORREF, COLORREF s, COLORREF) { return s; }},
        RopCase{"SrcAnd", SRCAND, [](COLORREF, COLORREF s, COLORREF d) { return s & d; }},
        RopCase{"SrcPaint", SRCPAINT, [](COLORREF, COLORREF s, COLORREF d) { return s | d; }},
        RopCase{"SrcInvert", SRCINVERT, [](COLORREF, COLORREF s, COLORREF d) { return s ^ d; }},
        RopCase{"SrcErase", SRCERASE, [](COLORREF, COLORREF s, COLORREF d) { return s & ~d; }},
        RopCase{"NotSrcCopy", NOTSRCCOPY, [](COLORREF, COLORREF s, COLORREF) { return ~s; }},
        RopCase{"NotSrcErase", NOTSRCERASE,
                [](COLORREF, COLORREF s, COLORREF d) { return ~(s | d); }},
        RopCase{"MergeCopy", MERGECOPY, [](COLORREF p, COLORREF s, COLORREF) { return p & s; }},
        RopCase{"MergePaint", MERGEPAINT, [](COLORREF, COLORREF s, COLORREF d) { return ~s | d; }},
        RopCase{"PatCopy", PATCOPY, [](COLORREF p, COLORREF, COLORREF) { return p; }},
        RopCase{"PatPaint", PATPAINT,
                [](COLORREF p, COLORREF s, COLORREF d) { return p | ~s | d; }},
        RopCase{"PatInvert", PATINVERT, [](COLORREF p, COLORREF, COLORREF d) { return p ^ d; }},
        RopCase{"DstInvert", DSTINVERT, [](COLORREF, COLORREF, COLORREF d) { return ~d; }},
        RopCase{"Blackness", BLACKNESS, [](COLORREF, COLORREF, COLORREF) { return COLORREF{0}; }},
        RopCase{"Whiteness", WHITENESS,
                [](COLORREF, COLORREF, COLORREF) { return COLORREF{0xFFFFFF}; }},
        // DSna, the mask step of a transparent blit.
        RopCase{"DestinationAndNotSource", 0x00220326,
                [](COLORREF, COLORREF s, COLORREF d) { return d & ~s; }}),
    sim::CaseName());

TEST(BitBlt, ClipsToTheTargetBitmapAndSkipsSourceOutsideItsBitmap)
{
    MemoryCanvas source(4, 4, RGB(1, 2, 3));
    MemoryCanvas target(6, 6, RGB(9, 9, 9));
    // Of the 10 x 10 pixels asked for at (4, 4), the 6 x 6 target has room for 2 x 2. Clipping
    // still counts as success.
    ASSERT_TRUE(BitBlt(target.Dc(), 4, 4, 10, 10, source.Dc(), 0, 0, SRCCOPY));
    EXPECT_EQ(target.At(5, 5), RGB(1, 2, 3));
    // Starting at source (2, 2), target columns 0 and 1 read source columns 2 and 3. Target (2, 2)
    // would need source (4, 4), past the last pixel, and keeps its old colour.
    ASSERT_TRUE(BitBlt(target.Dc(), 0, 0, 4, 4, source.Dc(), 2, 2, SRCCOPY));
    EXPECT_EQ(target.At(1, 1), RGB(1, 2, 3));
    EXPECT_EQ(target.At(2, 2), RGB(9, 9, 9)) << "its source lies outside the source bitmap";
}

TEST(BitBlt, ColourToMonochromeMatchesTheSourceBackgroundColour)
{
    MemoryCanvas source(2, 1, RGB(10, 20, 30));
    SetPixel(source.Dc(), 1, 0, RGB(200, 0, 0));
    HDC maskDc = CreateCompatibleDC(source.Dc());
    HBITMAP mask = CreateBitmap(2, 1, 1, 1, nullptr);
    HGDIOBJ old = SelectObject(maskDc, mask);

    // The background colour of the source DC decides, not that of the mask DC: pixels equal to it
    // become white (1), the others black (0). It must be set before the blit.
    SetBkColor(source.Dc(), RGB(10, 20, 30));
    ASSERT_TRUE(BitBlt(maskDc, 0, 0, 2, 1, source.Dc(), 0, 0, SRCCOPY));
    EXPECT_EQ(GetPixel(maskDc, 0, 0), RGB(255, 255, 255));
    EXPECT_EQ(GetPixel(maskDc, 1, 0), RGB(0, 0, 0));

    SelectObject(maskDc, old);
    DeleteObject(mask);
    DeleteDC(maskDc);
}

TEST(BitBlt, MonochromeToColourUsesTheTargetTextAndBackgroundColours)
{
    // The highest bit is the leftmost pixel, so 0x80 gives 1, 0. Two bytes are needed although two
    // bits are used, because CreateBitmap takes rows padded to 16 bits.
    const BYTE bits[2] = {0x80, 0x00}; // white, then black
    HBITMAP mono = CreateBitmap(2, 1, 1, 1, bits);
    HDC monoDc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(monoDc, mono);
    MemoryCanvas target(2, 1);
    // Here the target DC's colours count: 0 bits take its text colour and 1 bits its background
    // colour. Both differ from black and white, so a straight copy would fail.
    SetTextColor(target.Dc(), RGB(1, 2, 3));
    SetBkColor(target.Dc(), RGB(4, 5, 6));

    ASSERT_TRUE(BitBlt(target.Dc(), 0, 0, 2, 1, monoDc, 0, 0, SRCCOPY));
    EXPECT_EQ(target.At(0, 0), RGB(4, 5, 6));
    EXPECT_EQ(target.At(1, 0), RGB(1, 2, 3));

    SelectObject(monoDc, old);
    DeleteObject(mono);
    DeleteDC(monoDc);
}

TEST(BitBlt, TransparentBlitThroughAMaskKeepsTheBackgroundWhereTheKeyColourWas)
{
    const COLORREF key = RGB(255, 0, 255);
    MemoryCanvas thumb(3, 1, key);
    // The row is now key, green, key; the outer two pixels are the ones to stay transparent.
    SetPixel(thumb.Dc(), 1, 0, RGB(0, 200, 0));
    MemoryCanvas target(3, 1, RGB(50, 60, 70));
    HDC maskDc = CreateCompatibleDC(target.Dc());
    HBITMAP mask = CreateBitmap(3, 1, 1, 1, nullptr);
    HGDIOBJ oldMask = SelectObject(maskDc, mask);

    // The key must be this DC's background while the mask is made. The same setting is changed for
    // the next step, so the two blits cannot trade places.
    SetBkColor(thumb.Dc(), key);
    // The mask becomes 1, 0, 1.
    BitBlt(maskDc, 0, 0, 3, 1, thumb.Dc(), 0, 0, SRCCOPY);
    // The mask's 1 bits become the thumb DC's background (black), its 0 bits
    // the text colour (white): ANDing blackens the key pixels of the thumb.
    SetBkColor(thumb.Dc(), RGB(0, 0, 0));
    SetTextColor(thumb.Dc(), RGB(255, 255, 255));
    // The thumb becomes black, green, black. Without this step the key colour would be ORed into
    // the target at the end.
    BitBlt(thumb.Dc(), 0, 0, 3, 1, maskDc, 0, 0, SRCAND);
    // Target AND mask clears where the thumb shows; then OR the thumb in.
    SetBkColor(target.Dc(), RGB(255, 255, 255));
    SetTextColor(target.Dc(), RGB(0, 0, 0));
    // White for 1 bits keeps the target's outer pixels, black for the 0 bit clears the middle one.
    BitBlt(target.Dc(), 0, 0, 3, 1, maskDc, 0, 0, SRCAND);
    // ORing black changes nothing and ORing green into a cleared pixel gives exactly green, so the
    // order clear, then OR is what keeps the colours unmixed.
    BitBlt(target.Dc(), 0, 0, 3, 1, thumb.Dc(), 0, 0, SRCPAINT);

    EXPECT_EQ(target.At(0, 0), RGB(50, 60, 70));
    EXPECT_EQ(target.At(1, 0), RGB(0, 200, 0));
    EXPECT_EQ(target.At(2, 0), RGB(50, 60, 70));
    SelectObject(maskDc, oldMask);
    DeleteObject(mask);
    DeleteDC(maskDc);
}

TEST(BitBlt, SourceRopWithoutSourceDcFails)
{
    MemoryCanvas target(2, 2);
    EXPECT_FALSE(BitBlt(target.Dc(), 0, 0, 2, 2, nullptr, 0, 0, SRCCOPY));
    // WHITENESS reads no source, so the same null DC is accepted.
    EXPECT_TRUE(BitBlt(target.Dc(), 0, 0, 2, 2, nullptr, 0, 0, WHITENESS));
    EXPECT_EQ(target.At(1, 1), RGB(255, 255, 255));
}

TEST(PatBlt, FillsWithTheSelectedBrushAndRefusesSourceOperations)
{
    MemoryCanvas target(4, 4, RGB(0, 0, 0));
    HBRUSH brush = CreateSolidBrush(RGB(10, 20, 30));
    HGDIOBJ old = SelectObject(target.Dc(), brush);
    // Negative sizes extend to the left and up from (3, 3): columns and rows 1 and 2 are filled,
    // and (3, 3) itself is not.
    EXPECT_TRUE(PatBlt(target.Dc(), 3, 3, -2, -2, PATCOPY));
    // PatBlt has no source to read. The refused call covers the whole canvas, so the pixels
    // checked afterwards also show that it drew nothing.
    EXPECT_FALSE(PatBlt(target.Dc(), 0, 0, 4, 4, SRCCOPY));
    EXPECT_EQ(target.At(1, 1), RGB(10, 20, 30));
    EXPECT_EQ(target.At(2, 2), RGB(10, 20, 30));
    EXPECT_EQ(target.At(3, 3), RGB(0, 0, 0));
    SelectObject(target.Dc(), old);
    DeleteObject(brush);
}

} // namespace
