// The gallery comparison on small made-up pages: what counts as text, which
// differences it reports and under which control.
#include "GalleryComparison.h"

#include <gtest/gtest.h>

#include "platform/testmain/case_name.h"

namespace {

using fidelity::Box;
using fidelity::PageDrawing;
using fidelity::Picture;

// One expected message below spells this colour out as 222529, so the two must change together.
constexpr uint32_t kBackground = 0x222529;
constexpr uint32_t kInk = 0xC8CCD2;

Picture Plain(int width = 40, int height = 20)
{
    return Picture{width, height,
                   std::vector<uint32_t>(static_cast<size_t>(width) * height, kBackground)};
}

// There is no bounds check: the box must lie inside the picture.
void Fill(Picture& picture, const Box& box, uint32_t color = kInk)
{
    for (int y = box.top; y < box.bottom; ++y) {
        for (int x = box.left; x < box.right; ++x) {
            picture.pixels[static_cast<size_t>(y) * picture.width + x] = color;
        }
    }
}

// A page whose text is the given boxes of ink.
PageDrawing WithText(std::initializer_list<Box> glyphs)
{
    // Both pictures start out plain and only withText gets ink, so exactly the glyph pixels
    // differ. An empty list gives a page without text.
    PageDrawing drawing{Plain(), Plain()};
    for (const Box& glyph : glyphs) {
        Fill(drawing.withText, glyph);
    }
    return drawing;
}

// The two cells split the default 40 by 20 page with no gap. Column 20 belongs to Knob, as right
// edges are exclusive.
const std::vector<fidelity::Cell> kCells = {{"TextBtn", {0, 0, 20, 20}}, {"Knob", {20, 0, 40, 20}}};

bool SameBox(const Box& a, const Box& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Distances run from pixel to pixel, not between box edges. The first glyph's last column is 3, so
// a glyph starting at 9 is 6 away and joins, while one at 10 doesn't. Downwards its last row is 7,
// so 9 joins and 10 doesn't.
TEST(TextBoxes, GlyphsWithinTheJoinDistancesFormOneBoxAndFartherOnesTwo)
{
    const int next = 4 + fidelity::kTextJoinAcross - 1;
    const std::vector<Box> joined =
        fidelity::TextBoxes(WithText({{2, 2, 4, 8}, {next, 3, next + 2, 9}}));
    ASSERT_EQ(joined.size(), 1u);
    EXPECT_TRUE(SameBox(joined[0], {2, 2, next + 2, 9}));
    EXPECT_EQ(fidelity::TextBoxes(WithText({{2, 2, 4, 8}, {next + 1, 3, next + 3, 8}})).size(), 2u);
    const int below = 8 + fidelity::kTextJoinDown - 1;
    EXPECT_EQ(fidelity::TextBoxes(WithText({{2, 2, 4, 8}, {2, below, 4, below + 2}})).size(), 1u);
    EXPECT_EQ(fidelity::TextBoxes(WithText({{2, 2, 4, 8}, {2, below + 1, 4, below + 3}})).size(),
              2u);
}

TEST(ComparePage, SameDrawingsAgree)
{
    const PageDrawing page = WithText({{2, 2, 10, 8}});
    const fidelity::PageComparison result = fidelity::ComparePage(page, page, kCells);
    EXPECT_TRUE(result.faults.empty());
    EXPECT_EQ(result.matchedTextBoxes, 1);
    EXPECT_EQ(result.largestTextShift, 0);
}

TEST(ComparePage, ABackgroundPixelThatDiffersIsReportedUnderItsControl)
{
    PageDrawing windows = WithText({{2, 2, 10, 8}});
    PageDrawing standIn = windows;
    Fill(standIn.withoutText, {25, 12, 26, 13}, 0x000000);
    Fill(standIn.withText, {25, 12, 26, 13}, 0x000000);
    const std::vector<std::string> faults = fidelity::ComparePage(windows, standIn, kCells).faults;
    ASSERT_EQ(faults.size(), 1u);
    EXPECT_NE(faults[0].find("Knob (20,0)-(40,20): 1 pixels differ"), std::string::npos)
        << faults[0];
    EXPECT_NE(faults[0].find("Windows 222529, stand-in 000000"), std::string::npos) << faults[0];
}

// shift is in pixels, and agrees tells whether the comparison should accept it.
struct ShiftCase
{
    const char* name;
    int shift;
    bool agrees;
};
Q57_PRINT_CASE_AS_NAME(ShiftCase)

class TextShift : public testing::TestWithParam<ShiftCase>
{
};

TEST_P(TextShift, AgreesOnlyWithinTheTolerance)
{
    const int d = GetParam().shift;
    // The left, right and bottom edges move by d while the top stays, so the box moves and grows
    // at once and its largest edge shift is d.
    const fidelity::PageComparison result = fidelity::ComparePage(
        WithText({{2, 2, 10, 8}}), WithText({{2 + d, 2, 10 + d, 8 + d}}), kCells);
    const std::vector<std::string>& faults = result.faults;
    EXPECT_EQ(faults.empty(), GetParam().agrees);
    // A rejected pair leaves the largest shift at 0, since only matched boxes are measured.
    EXPECT_EQ(result.largestTextShift, GetParam().agrees ? d : 0);
    if (!GetParam().agrees) {
        ASSERT_EQ(faults.size(), 1u);
        EXPECT_NE(faults[0].find("TextBtn (0,0)-(20,20): text box (2,2)-(10,8) on Windows"),
                  std::string::npos)
            << faults[0];
    }
}

// The cases sit on both sides of the limit and follow the constant: a shift equal to the tolerance
// still agrees, one pixel more doesn't.
INSTANTIATE_TEST_SUITE_P(
    ComparePage, TextShift,
    testing::Values(ShiftCase{"by_one", 1, true},
                    ShiftCase{"by_the_tolerance", fidelity::kTextBoxTolerance, true},
                    ShiftCase{"beyond", fidelity::kTextBoxTolerance + 1, false}),
    sim::CaseName());

TEST(ComparePage, TextOnlyOneBuildDrawsIsReported)
{
    const std::vector<std::string> missing =
        fidelity::ComparePage(WithText({}), WithText({{24, 2, 30, 8}}), kCells).faults;
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_NE(missing[0].find("Knob (20,0)-(40,20): the stand-in's text box"), std::string::npos);
    const std::vector<std::string> extra =
        fidelity::ComparePage(WithText({{24, 2, 30, 8}}), WithText({}), kCells).faults;
    ASSERT_EQ(extra.size(), 1u);
    EXPECT_NE(extra[0].find("meets 0 text boxes"), std::string::npos);
}

// The halves end at column 4 and start at 12, which is 8 apart and too far to join. Both meet the
// Windows box, yet one fault is expected, as neither half may be reported again as unmatched.
TEST(ComparePage, OneWindowsBoxSplitInTwoIsReported)
{
    const std::vector<std::string> faults =
        fidelity::ComparePage(WithText({{2, 2, 18, 8}}), WithText({{2, 2, 5, 8}, {12, 2, 18, 8}}),
                              kCells)
            .faults;
    ASSERT_EQ(faults.size(), 1u);
    EXPECT_NE(faults[0].find("meets 2 text boxes"), std::string::npos);
}

// Comparing the whole list also shows that nothing else is reported once the sizes differ.
TEST(ComparePage, PicturesOfDifferentSizesAreReported)
{
    PageDrawing small{Plain(30, 20), Plain(30, 20)};
    EXPECT_EQ(fidelity::ComparePage(WithText({}), small, kCells).faults,
              std::vector<std::string>{"the pictures differ in size"});
}

// The newline after the last record must not yield a third cell: the next read fails at the end of
// the text and nothing is added.
TEST(ParseCells, ReadsTheGallerysLines)
{
    const std::vector<fidelity::Cell> cells =
        fidelity::ParseCells("DblVS 45 64 74 228\nTogle 42 258 86 276\n");
    ASSERT_EQ(cells.size(), 2u);
    EXPECT_EQ(cells[1].name, "Togle");
    EXPECT_TRUE(SameBox(cells[0].box, {45, 64, 74, 228}));
}

} // namespace
