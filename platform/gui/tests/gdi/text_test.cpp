// Text with the stand-in for "Arial": font heights as LOGFONT defines them,
// colours in TRANSPARENT and OPAQUE mode, TextOutW alignment, and DrawTextW's
// placement and DT_CALCRECT against GetTextExtentPoint32W.
#include "gdi_test_support.h"

#include "case_name.h"

#include <windows.h>

#include <gtest/gtest.h>

namespace {

using gdi_test::MemoryCanvas;

// Paper and ink differ in all three channels, so a pixel of full ink can't be confused with
// untouched paper.
constexpr COLORREF kPaper = RGB(0x20, 0x40, 0x60);
constexpr COLORREF kInk = RGB(0xFF, 0xFF, 0x00);

// Gives a test a 120 x 40 canvas with a font of 14 pixels per em selected and a transparent
// background. A test that wants another font selects it on the same DC and puts m_font back before
// deleting its own.
class Text : public testing::Test
{
protected:
    void SetUp() override
    {
        m_font = CreateFontW(-14, 0, 0, 0, FW_NORMAL, 0, 0, 0, ANSI_CHARSET, 0, 0, 0, 0, L"Arial");
        m_old = SelectObject(m_canvas.Dc(), m_font);
        SetTextColor(m_canvas.Dc(), kInk);
        SetBkMode(m_canvas.Dc(), TRANSPARENT);
    }
    void TearDown() override
    {
        // GDI doesn't free a font that is still selected into a DC, so the original object goes
        // back first. m_canvas is a member and is still alive here.
        SelectObject(m_canvas.Dc(), m_old);
        DeleteObject(m_font);
    }
    // Measures with whatever font m_canvas holds at the time of the call, so a test must select
    // its font first. The size starts at zero, which is what a failed call returns after reporting
    // the failure.
    SIZE Extent(const wchar_t* text)
    {
        SIZE size{};
        EXPECT_TRUE(
            GetTextExtentPoint32W(m_canvas.Dc(), text, static_cast<int>(wcslen(text)), &size));
        return size;
    }

    MemoryCanvas m_canvas{120, 40, kPaper};
    HFONT m_font = nullptr;
    HGDIOBJ m_old = nullptr;
};

TEST_F(Text, NegativeHeightIsTheCharacterHeightPositiveTheCell)
{
    TEXTMETRICW metrics{};
    ASSERT_TRUE(GetTextMetricsW(m_canvas.Dc(), &metrics));
    // Internal leading is the part of the cell above the em square; taking it off the cell height
    // leaves the 14 that the fixture asked for as -14.
    EXPECT_EQ(metrics.tmHeight - metrics.tmInternalLeading, 14);
    EXPECT_EQ(metrics.tmAscent + metrics.tmDescent, metrics.tmHeight);
    EXPECT_GT(metrics.tmAveCharWidth, 0);

    // The same number without the sign asks for the whole cell, internal leading included, so
    // tmHeight itself has to be 14.
    HFONT cell = CreateFontW(14, 0, 0, 0, FW_BOLD, 0, 0, 0, ANSI_CHARSET, 0, 0, 0, 0, L"Arial");
    SelectObject(m_canvas.Dc(), cell);
    ASSERT_TRUE(GetTextMetricsW(m_canvas.Dc(), &metrics));
    EXPECT_EQ(metrics.tmHeight, 14);
    EXPECT_EQ(metrics.tmWeight, FW_BOLD);
    // The fixture's font replaces this one before the deletion, which would fail on a selected
    // font.
    SelectObject(m_canvas.Dc(), m_font);
    DeleteObject(cell);
}

TEST_F(Text, ExtentGrowsWithTheTextAndLiberationSansKeepsArialsWidths)
{
    // Arial's advance widths, in units of its 2048-unit em: "0" is 1139,
    // space 569; at 14 pixels per em that is 7.8 and 3.9 pixels.
    const SIZE zeros = Extent(L"0000000000");
    // Ten digits magnify the rounding of one advance: whole pixels of 8 give 80, inside the
    // tolerance, while 7 would give 70 and fail.
    EXPECT_NEAR(zeros.cx, 78, 3);
    EXPECT_EQ(Extent(L"").cx, 0);
    // A trailing space counts towards the extent although it has no ink.
    EXPECT_GT(Extent(L"Mute ").cx, Extent(L"Mute").cx);
    // The height comes from the font's cell, not from the letters in the text.
    EXPECT_EQ(Extent(L"Mute").cy, Extent(L"0").cy);
}

// GDI scales a TrueType face to whole pixels per em, the largest size whose
// cell does not exceed a positive height, and advances by hinted widths;
// the figures are Windows' (GDI under Wine with the same font file).
struct SizeCase
{
    const char* name;
    // Passed to CreateFontW as it is: positive asks for a cell height, negative for pixels per em,
    // and 0 for the default size.
    int height;
    int weight;
    // The cell can be smaller than a positive request, as 23 for 24; ascent and descent add up to
    // it in each case.
    LONG cellHeight, ascent, descent;
    LONG caption, round, link; // extents of the three texts below
};
Q57_PRINT_CASE_AS_NAME(SizeCase)

class FontSize : public Text, public testing::WithParamInterface<SizeCase>
{
};

TEST_P(FontSize, MatchesWindowsCellAndExtents)
{
    const SizeCase& c = GetParam();
    HFONT font =
        CreateFontW(c.height, 0, 0, 0, c.weight, 0, 0, 0, ANSI_CHARSET, 0, 0, 0, 0, L"Arial");
    // Extent reads the DC's current font, so the selection has to come before the measurements
    // below.
    SelectObject(m_canvas.Dc(), font);
    TEXTMETRICW metrics{};
    ASSERT_TRUE(GetTextMetricsW(m_canvas.Dc(), &metrics));
    EXPECT_EQ(metrics.tmHeight, c.cellHeight);
    EXPECT_EQ(metrics.tmAscent, c.ascent);
    EXPECT_EQ(metrics.tmDescent, c.descent);
    EXPECT_EQ(Extent(L"CCtrlImageBtn up / pressed").cx, c.caption);
    EXPECT_EQ(Extent(L"RoundVS off / on").cx, c.round);
    EXPECT_EQ(Extent(L"Product page").cx, c.link);
    SelectObject(m_canvas.Dc(), m_font);
    DeleteObject(font);
}

// Sizes move in whole pixels per em, so cell heights have gaps: em 13 already needs a cell of 15,
// which is why a request for 14 has to settle for a smaller em. Height 0 expects the cell of 16
// that bold 16 has.
INSTANTIATE_TEST_SUITE_P(
    Text, FontSize,
    testing::Values(SizeCase{"cell_14", 14, FW_NORMAL, 14, 11, 3, 150, 92, 73},
                    SizeCase{"cell_12_bold", 12, FW_BOLD, 12, 10, 2, 146, 91, 71},
                    SizeCase{"cell_16_bold", 16, FW_BOLD, 16, 13, 3, 188, 117, 92},
                    SizeCase{"cell_24_bold_gives_23", 24, FW_BOLD, 23, 19, 4, 280, 172, 136},
                    SizeCase{"cell_20", 20, FW_NORMAL, 20, 16, 4, 222, 137, 107},
                    SizeCase{"em_11", -11, FW_NORMAL, 12, 10, 2, 135, 82, 65},
                    SizeCase{"em_13", -13, FW_NORMAL, 15, 12, 3, 161, 100, 77},
                    SizeCase{"default", 0, FW_NORMAL, 16, 13, 3, 176, 108, 85}),
    sim::CaseName());

// Where Windows inks a caption drawn at x 0 (GDI under Wine, same font
// file), and whether its edges are blended: the regular face's gasp table
// asks for one-bit glyphs up to 17 pixels per em, which GDI advances by their
// hinted widths; the bold face is greyscale throughout, without the faintest
// fringe.
struct InkCase
{
    const char* name;
    int height;
    int weight;
    BYTE quality;
    // Bounds of the drawn pixels; right is one past the last inked column, as in other RECTs.
    LONG left, right;
    // True if some pixel is neither pure black nor pure white.
    bool blended;
    // Zero makes EXPECT_NEAR an exact comparison; a case opts into a tolerance by giving a last
    // value.
    int slack = 0; // pixels
};
Q57_PRINT_CASE_AS_NAME(InkCase)

class TextInk : public testing::TestWithParam<InkCase>
{
};

TEST_P(TextInk, MatchesWhereWindowsInksTheText)
{
    const InkCase& c = GetParam();
    constexpr COLORREF kWhite = RGB(255, 255, 255);
    // White on black leaves grey as the sign of blending. The canvas has to hold the widest
    // caption, whose ink ends at 279 in bold_24, or the right edge would be cut off.
    MemoryCanvas canvas{300, 40, RGB(0, 0, 0)};
    HFONT font = CreateFontW(c.height, 0, 0, 0, c.weight, 0, 0, 0, ANSI_CHARSET, 0, 0, c.quality, 0,
                             L"Arial");
    HGDIOBJ old = SelectObject(canvas.Dc(), font);
    SetTextColor(canvas.Dc(), kWhite);
    SetBkMode(canvas.Dc(), TRANSPARENT);
    const wchar_t caption[] = L"CCtrlImageBtn up / pressed";
    ASSERT_TRUE(TextOutW(canvas.Dc(), 0, 0, caption, static_cast<int>(wcslen(caption))));
    const RECT ink = canvas.InkBounds(RGB(0, 0, 0));
    EXPECT_NEAR(ink.left, c.left, c.slack);
    EXPECT_NEAR(ink.right, c.right, c.slack);
    bool blended = false;
    for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 300; ++x) {
            const COLORREF pixel = canvas.At(x, y);
            // One pixel of an intermediate colour is enough to count the text as blended.
            blended = blended || (pixel != RGB(0, 0, 0) && pixel != kWhite);
        }
    }
    EXPECT_EQ(blended, c.blended);
    SelectObject(canvas.Dc(), old);
    DeleteObject(font);
}

// The antialiased_quality case expects the same one-bit result as regular_14: asking for smoothing
// doesn't override the font's own table at this size.
INSTANTIATE_TEST_SUITE_P(
    Text, TextInk,
    testing::Values(InkCase{"regular_12", 12, FW_NORMAL, DEFAULT_QUALITY, 1, 130, false},
                    InkCase{"regular_14", 14, FW_NORMAL, DEFAULT_QUALITY, 1, 152, false},
                    InkCase{"regular_14_antialiased_quality", 14, FW_NORMAL, ANTIALIASED_QUALITY, 1,
                            152, false},
                    InkCase{"regular_16", 16, FW_NORMAL, DEFAULT_QUALITY, 1, 173, false},
                    InkCase{"regular_24_greyscale_within_a_pixel", 24, FW_NORMAL, DEFAULT_QUALITY,
                            1, 264, true, 1},
                    InkCase{"bold_12", 12, FW_BOLD, DEFAULT_QUALITY, 0, 145, true},
                    InkCase{"bold_16", 16, FW_BOLD, DEFAULT_QUALITY, 0, 187, true},
                    InkCase{"bold_24", 24, FW_BOLD, DEFAULT_QUALITY, 1, 279, true}),
    sim::CaseName());

TEST_F(Text, TransparentTextInksOnlyItsGlyphsInTheTextColour)
{
    ASSERT_TRUE(TextOutW(m_canvas.Dc(), 10, 5, L"H", 1));
    const RECT ink = m_canvas.InkBounds(kPaper);
    // The glyph may start a little inside its cell, because of its side bearing and the space
    // above capitals, so these are lower bounds and not exact positions.
    EXPECT_GE(ink.left, 10);
    EXPECT_GE(ink.top, 5);
    bool fullInk = false;
    for (int y = ink.top; y < ink.bottom; ++y) {
        for (int x = ink.left; x < ink.right; ++x) {
            // Edge pixels may be mixtures of ink and paper, so the test looks for one pixel of the
            // exact text colour.
            fullInk = fullInk || m_canvas.At(x, y) == kInk;
        }
    }
    EXPECT_TRUE(fullInk) << "the stems of an H are fully covered";
    EXPECT_EQ(m_canvas.At(ink.left + 2, ink.top), kPaper) << "between the stems, above the bar";
}

TEST_F(Text, OpaqueTextFillsItsCellWithTheBackgroundColour)
{
    // SetUp chose TRANSPARENT, which would leave the cell's background alone.
    SetBkMode(m_canvas.Dc(), OPAQUE);
    SetBkColor(m_canvas.Dc(), RGB(1, 2, 3));
    ASSERT_TRUE(TextOutW(m_canvas.Dc(), 10, 5, L"Ab", 2));
    // Measuring doesn't draw, so taking the extent after TextOutW leaves the bounds below
    // unaffected.
    const SIZE size = Extent(L"Ab");
    const RECT cell = m_canvas.InkBounds(kPaper);
    EXPECT_EQ(cell.left, 10);
    EXPECT_EQ(cell.top, 5);
    EXPECT_EQ(cell.right, 10 + size.cx);
    EXPECT_EQ(cell.bottom, 5 + size.cy);
    // The cell's top left corner has no part of the A in it and shows the plain background colour.
    EXPECT_EQ(m_canvas.At(10, 5), RGB(1, 2, 3));
}

TEST_F(Text, CentredAlignmentPutsTheReferencePointInTheMiddle)
{
    SetTextAlign(m_canvas.Dc(), TA_CENTER | TA_TOP);
    ASSERT_TRUE(TextOutW(m_canvas.Dc(), 60, 0, L"IIII", 4));
    const RECT ink = m_canvas.InkBounds(kPaper);
    // Bearings at the two ends needn't match, so the middle of the ink may be off the reference
    // point by up to two pixels.
    EXPECT_NEAR((ink.left + ink.right) / 2.0, 60.0, 2.0);
}

struct PlacementCase
{
    const char* name;
    UINT format;
    // With neither horizontal flag set the test expects left alignment, and with neither vertical
    // flag the top.
    bool centredX;
    bool rightAligned;
    bool centredY;
    bool bottom;
};

Q57_PRINT_CASE_AS_NAME(PlacementCase)

class DrawTextPlacement : public Text, public testing::WithParamInterface<PlacementCase>
{
};

TEST_P(DrawTextPlacement, PutsTheTextWhereTheFlagsSay)
{
    const PlacementCase& c = GetParam();
    RECT box{10, 4, 110, 36};
    // DT_VCENTER and DT_BOTTOM work only together with DT_SINGLELINE, so it is added for all
    // cases.
    const int height = DrawTextW(m_canvas.Dc(), L"0000", -1, &box, c.format | DT_SINGLELINE);
    const SIZE size = Extent(L"0000");
    const RECT ink = m_canvas.InkBounds(kPaper);
    ASSERT_LT(ink.left, ink.right) << "something was drawn";
    if (c.centredX) {
        EXPECT_NEAR((ink.left + ink.right) / 2.0, 60.0, 2.0);
    } else if (c.rightAligned) {
        EXPECT_NEAR(ink.right, 110, 2);
    } else {
        EXPECT_NEAR(ink.left, 10, 2);
    }
    // The box runs from 4 to 36. For a cell of 16 pixels, centring gives (40 - 16) / 2 = 12 and
    // bottom alignment 36 - 16 = 20.
    const int top = c.centredY ? (4 + 36 - size.cy) / 2 : c.bottom ? 36 - size.cy : 4;
    EXPECT_GE(ink.top, top);
    EXPECT_LE(ink.bottom, top + size.cy);
    // For centred or bottom text DrawTextW returns the distance from the box's top to the text's
    // lower edge, otherwise the line height. With the 16-pixel cell above that is 12 - 4 + 16 = 24
    // when centred and 32 at the bottom.
    EXPECT_EQ(height, c.centredY || c.bottom ? top - 4 + size.cy : size.cy);
}

INSTANTIATE_TEST_SUITE_P(
    DrawTextW, DrawTextPlacement,
    testing::Values(PlacementCase{"LeftTop", DT_LEFT | DT_TOP, false, false, false, false},
                    PlacementCase{"CentreVCentre", DT_CENTER | DT_VCENTER, true, false, true,
                                  false},
                    PlacementCase{"RightBottom", DT_RIGHT | DT_BOTTOM, false, true, false, true}),
    sim::CaseName());

// DT_VCENTER as Windows places a line (GDI under Wine): for rectangles from
// three pixels shorter than the cell to four taller, at an even and an odd
// top, the line moves by these pixels from DT_TOP. An odd cell (23 pixels,
// from a 24-pixel request) rounds the other way from an even one (14).
struct CentringCase
{
    const char* name;
    int fontHeight;
    // Entry d + 3 holds the shift for a rectangle d pixels taller than the cell, d running from -3
    // to 4.
    int offsets[8]; // rectangle height cell - 3 ... cell + 4
};
Q57_PRINT_CASE_AS_NAME(CentringCase)

class VerticalCentring : public testing::TestWithParam<CentringCase>
{
};

TEST_P(VerticalCentring, MovesTheLineAsWindowsDoes)
{
    const CentringCase& c = GetParam();
    MemoryCanvas canvas{60, 80, RGB(0, 0, 0)};
    HFONT font = CreateFontW(c.fontHeight, 0, 0, 0, FW_NORMAL, 0, 0, 0, ANSI_CHARSET, 0, 0,
                             NONANTIALIASED_QUALITY, 0, L"Arial");
    HGDIOBJ old = SelectObject(canvas.Dc(), font);
    SetTextColor(canvas.Dc(), RGB(255, 255, 255));
    SetBkMode(canvas.Dc(), TRANSPARENT);
    TEXTMETRICW metrics{};
    ASSERT_TRUE(GetTextMetricsW(canvas.Dc(), &metrics));
    // Draws an H on a cleared canvas and returns its topmost inked row. DT_NOCLIP matters for
    // rectangles shorter than the cell: clipping could cut the H's top row and make the line seem
    // to sit lower than it does.
    const auto inkTop = [&](int top, int height, UINT format) {
        canvas.Fill(RGB(0, 0, 0));
        RECT box{0, top, 40, top + height};
        DrawTextW(canvas.Dc(), L"H", -1, &box, format | DT_SINGLELINE | DT_NOCLIP);
        return canvas.InkBounds(RGB(0, 0, 0)).top;
    };
    for (int top : {10, 11}) {
        // Subtracting this position removes the blank rows between the cell's top and the H,
        // leaving the movement alone.
        const int atTop = inkTop(top, metrics.tmHeight, DT_TOP);
        for (int d = -3; d <= 4; ++d) {
            EXPECT_EQ(inkTop(top, metrics.tmHeight + d, DT_VCENTER) - atTop, c.offsets[d + 3])
                << "top " << top << ", rectangle " << metrics.tmHeight + d << " high";
        }
    }
    SelectObject(canvas.Dc(), old);
    DeleteObject(font);
}

// Both rows equal rectangle / 2 - cell / 2 with each half truncated. For the cell of 23, a
// rectangle of 24 gives 12 - 11 = 1 and one of 22 gives 11 - 11 = 0; for the cell of 14, 15 gives
// 7 - 7 = 0 and 13 gives 6 - 7 = -1. The parity of the rectangle's top has no effect, so one row
// serves tops 10 and 11.
INSTANTIATE_TEST_SUITE_P(DrawTextW, VerticalCentring,
                         testing::Values(CentringCase{"odd_cell", 24, {-1, -1, 0, 0, 1, 1, 2, 2}},
                                         CentringCase{
                                             "even_cell", 14, {-2, -1, -1, 0, 0, 1, 1, 2}}),
                         sim::CaseName());

TEST_F(Text, CalcRectMeasuresWithoutDrawing)
{
    // A box of one pixel shows that DT_CALCRECT grows the rectangle to the text while leaving its
    // corner at (5, 5) as the origin of the size.
    RECT box{5, 5, 6, 6};
    const int height = DrawTextW(m_canvas.Dc(), L"Mute", -1, &box, DT_CALCRECT | DT_SINGLELINE);
    const SIZE size = Extent(L"Mute");
    EXPECT_EQ(box.right - box.left, size.cx);
    EXPECT_EQ(box.bottom - box.top, size.cy);
    EXPECT_EQ(height, size.cy);
    EXPECT_EQ(m_canvas.InkBounds(kPaper).right, 0) << "nothing drawn";

    RECT lines{0, 0, 200, 0};
    // Both \n and \r\n count as a single break, which makes three lines. The width shrinks from
    // 200 to that of the widest line.
    EXPECT_EQ(DrawTextW(m_canvas.Dc(), L"a\nbb\r\nccc", -1, &lines, DT_CALCRECT), 3 * size.cy);
    EXPECT_EQ(lines.right, Extent(L"ccc").cx);
}

TEST_F(Text, WordBreakWrapsBetweenWordsAndKeepsALongWordWhole)
{
    const SIZE word = Extent(L"Preset");
    // Two spare pixels let one word fit but not two, so the three words take three lines.
    RECT box{0, 0, word.cx + 2, 0};
    EXPECT_EQ(DrawTextW(m_canvas.Dc(), L"Preset Save Load", -1, &box, DT_CALCRECT | DT_WORDBREAK),
              3 * word.cy);
    EXPECT_EQ(box.right, word.cx + 2) << "every line fits the width";
    // Five pixels are too few for any of the words. A word isn't split, so there are two lines and
    // the rectangle has to grow.
    RECT narrow{0, 0, 5, 0};
    EXPECT_EQ(DrawTextW(m_canvas.Dc(), L"Preset Save", -1, &narrow, DT_CALCRECT | DT_WORDBREAK),
              2 * word.cy);
    EXPECT_EQ(narrow.right, word.cx) << "widened to the widest word";
}

TEST_F(Text, PrefixesUnderlineUnlessNoPrefixAndClipToTheRectangle)
{
    RECT box{0, 0, 120, 40};
    DrawTextW(m_canvas.Dc(), L"&&", -1, &box, DT_CALCRECT | DT_SINGLELINE);
    EXPECT_EQ(box.right, Extent(L"&").cx) << "&& is one &";
    // The first measurement overwrote the box, so it is set up afresh.
    box = {0, 0, 120, 40};
    DrawTextW(m_canvas.Dc(), L"&&", -1, &box, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
    EXPECT_EQ(box.right, Extent(L"&&").cx);

    RECT narrow{0, 0, 6, 40};
    // Without DT_NOCLIP the four wide letters are cut at x 6, although they need far more room.
    DrawTextW(m_canvas.Dc(), L"WWWW", -1, &narrow, DT_SINGLELINE);
    EXPECT_LE(m_canvas.InkBounds(kPaper).right, 6);
}

TEST_F(Text, EndEllipsisShortensTheLineToFit)
{
    RECT box{0, 0, 40, 20};
    DrawTextW(m_canvas.Dc(), L"Windows Audio Settings", -1, &box, DT_SINGLELINE | DT_END_ELLIPSIS);
    const RECT ink = m_canvas.InkBounds(kPaper);
    EXPECT_LE(ink.right, 40);
    // The lower bound rules out a result that fits merely because nearly all of the text was
    // dropped.
    EXPECT_GT(ink.right, 20) << "the kept part and the dots fill the width";
}

TEST_F(Text, DrawTextExHonoursMarginsAndReportsTheLength)
{
    wchar_t text[] = L"00";
    // The members are size, tab length, left margin, right margin and drawn length. The length
    // starts at 0, so the 2 checked below must have been written by the call.
    DRAWTEXTPARAMS params{sizeof(DRAWTEXTPARAMS), 0, 30, 0, 0};
    RECT box{0, 0, 120, 40};
    ASSERT_GT(DrawTextExW(m_canvas.Dc(), text, -1, &box, DT_SINGLELINE, &params), 0);
    EXPECT_NEAR(m_canvas.InkBounds(kPaper).left, 30, 2);
    EXPECT_EQ(params.uiLengthDrawn, 2u);
}

} // namespace
