// Compares one gallery page as Windows (under Wine) and the stand-in drew it:
// the text-free pictures must agree in every pixel, and the text of the two
// drawings must cover the same boxes within kTextBoxTolerance pixels.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fidelity {

constexpr int kTextBoxTolerance = 2;
// Text pixels at most this far apart across (a word's glyphs, a caption's
// words) or down (accents, underlines) belong to one text box; lines of text
// stay boxes of their own.
constexpr int kTextJoinAcross = 6;
constexpr int kTextJoinDown = 2;

struct Picture
{
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels; // 0x00RRGGBB, rows from the top
};

struct Box
{
    int left, top, right, bottom; // right and bottom exclusive
};

struct Cell
{
    std::string name;
    Box box;
};

// One build's drawing of a page, with and without its text.
struct PageDrawing
{
    Picture withText;
    Picture withoutText;
};

// "name left top right bottom" lines, as the gallery writes them.
std::vector<Cell> ParseCells(const std::string& text);

// Boxes of the pixels where the two pictures differ, joined as above.
std::vector<Box> TextBoxes(const PageDrawing& drawing);

struct PageComparison
{
    // What disagrees, one sentence each, naming the control (cell)
    // concerned; empty when the page agrees.
    std::vector<std::string> faults;
    int matchedTextBoxes = 0;
    int largestTextShift = 0; // pixels, over every edge of the matched boxes
};

PageComparison ComparePage(const PageDrawing& windows, const PageDrawing& standIn,
                           const std::vector<Cell>& cells);

} // namespace fidelity
