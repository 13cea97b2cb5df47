/*
 * Finds text by subtraction: a pixel that differs between a drawing's two pictures is text, and
 * neighbouring text pixels grow into boxes. ComparePage first makes sure that all four pictures
 * have one size, since everything after it indexes them alike. It then compares the text-free
 * pictures pixel by pixel and pairs the text boxes of the two drawings. Both steps append
 * sentences to the same fault list, background first, and use the cells only to name the place.
 */
#include "GalleryComparison.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace fidelity {
namespace {

// The pixel counts are compared too, so that an index valid in one picture is valid in the other.
bool SameSize(const Picture& a, const Picture& b)
{
    return a.width == b.width && a.height == b.height && a.pixels.size() == b.pixels.size();
}

bool Contains(const Box& box, int x, int y)
{
    return x >= box.left && x < box.right && y >= box.top && y < box.bottom;
}

std::string Describe(const Box& box)
{
    char text[64];
    std::snprintf(text, sizeof text, "(%d,%d)-(%d,%d)", box.left, box.top, box.right, box.bottom);
    return text;
}

// The first cell in list order wins where cells overlap. The box is part of the returned text, so
// cells that share a name stay distinct when this string serves as a key.
std::string CellAt(const std::vector<Cell>& cells, int x, int y)
{
    for (const Cell& cell : cells) {
        if (Contains(cell.box, x, y)) {
            return cell.name + " " + Describe(cell.box);
        }
    }
    return "the page background";
}

// The largest movement of any one edge, so growth counts like displacement: (2,2)-(10,8) against
// (5,2)-(13,11) gives 3.
int Shift(const Box& a, const Box& b)
{
    return std::max({std::abs(a.left - b.left), std::abs(a.top - b.top),
                     std::abs(a.right - b.right), std::abs(a.bottom - b.bottom)});
}

// Boxes up to one pixel apart still meet, because the right and bottom edges are exclusive. This
// lets a box one pixel wide, moved by the full tolerance from 5-6 to 7-8, find its partner: 7 < 6
// + 2.
bool Overlap(const Box& a, const Box& b)
{
    return a.left < b.right + kTextBoxTolerance && b.left < a.right + kTextBoxTolerance &&
           a.top < b.bottom + kTextBoxTolerance && b.top < a.bottom + kTextBoxTolerance;
}

// Background pixels that differ, gathered per cell.
void CompareWithoutText(const Picture& windows, const Picture& standIn,
                        const std::vector<Cell>& cells, std::vector<std::string>& faults)
{
    struct Difference
    {
        std::string cell;
        Box box;
        int count;
        int x, y;
        uint32_t windowsPixel, standInPixel;
    };
    std::vector<Difference> differences;
    for (int y = 0; y < windows.height; ++y) {
        for (int x = 0; x < windows.width; ++x) {
            const size_t at = static_cast<size_t>(y) * windows.width + x;
            if (windows.pixels[at] == standIn.pixels[at]) {
                continue;
            }
            // Grouping by cell turns a wholly different control into one fault with a count
            // instead of one per pixel.
            const std::string cell = CellAt(cells, x, y);
            // Looked up afresh for each pixel, since push_back may move the elements and leave an
            // older pointer dangling.
            Difference* found = nullptr;
            for (Difference& d : differences) {
                found = d.cell == cell ? &d : found;
            }
            if (!found) {
                // The count starts at 0 because the shared code below counts this pixel as well. x
                // and y are never updated, so they keep the first difference in row order.
                differences.push_back(
                    {cell, {x, y, x + 1, y + 1}, 0, x, y, windows.pixels[at], standIn.pixels[at]});
                found = &differences.back();
            }
            found->count++;
            found->box = {std::min(found->box.left, x), std::min(found->box.top, y),
                          std::max(found->box.right, x + 1), std::max(found->box.bottom, y + 1)};
        }
    }
    for (const Difference& d : differences) {
        char text[256];
        // snprintf cuts a sentence that would not fit, so a very long cell name costs the end of
        // the message.
        std::snprintf(text, sizeof text,
                      "%s: %d pixels differ where no text is drawn, within %s; first at (%d,%d): "
                      "Windows %06X, stand-in %06X",
                      d.cell.c_str(), d.count, Describe(d.box).c_str(), d.x, d.y, d.windowsPixel,
                      d.standInPixel);
        faults.push_back(text);
    }
}

void CompareTextBoxes(const std::vector<Box>& windows, const std::vector<Box>& standIn,
                      const std::vector<Cell>& cells, PageComparison& result)
{
    std::vector<std::string>& faults = result.faults;
    std::vector<bool> matched(standIn.size(), false);
    for (const Box& w : windows) {
        // The box's centre picks the cell, so text that sticks out slightly is still reported
        // under its control.
        const std::string cell = CellAt(cells, (w.left + w.right) / 2, (w.top + w.bottom) / 2);
        std::vector<size_t> overlapping;
        for (size_t i = 0; i < standIn.size(); ++i) {
            if (Overlap(w, standIn[i])) {
                overlapping.push_back(i);
            }
        }
        if (overlapping.size() != 1) {
            std::ostringstream text;
            text << cell << ": Windows' text box " << Describe(w) << " meets " << overlapping.size()
                 << " text boxes of the stand-in";
            for (size_t i : overlapping) {
                text << " " << Describe(standIn[i]);
                // Marked although the match failed, so that the last loop doesn't report the same
                // box a second time.
                matched[i] = true;
            }
            faults.push_back(text.str());
            continue;
        }
        const Box& s = standIn[overlapping[0]];
        matched[overlapping[0]] = true;
        if (Shift(w, s) > kTextBoxTolerance) {
            faults.push_back(cell + ": text box " + Describe(w) + " on Windows, " + Describe(s) +
                             " on the stand-in");
        } else {
            // Only pairs within the tolerance reach the totals; a larger shift shows up in the
            // faults alone.
            result.matchedTextBoxes++;
            result.largestTextShift = std::max(result.largestTextShift, Shift(w, s));
        }
    }
    for (size_t i = 0; i < standIn.size(); ++i) {
        if (!matched[i]) {
            const Box& s = standIn[i];
            faults.push_back(CellAt(cells, (s.left + s.right) / 2, (s.top + s.bottom) / 2) +
                             ": the stand-in's text box " + Describe(s) + " has none on Windows");
        }
    }
}

} // namespace

// Names can't contain spaces, as >> splits on whitespace. Reading stops at the first record that
// doesn't parse, and the cells before it are returned.
std::vector<Cell> ParseCells(const std::string& text)
{
    std::vector<Cell> cells;
    std::istringstream lines(text);
    Cell cell;
    while (lines >> cell.name >> cell.box.left >> cell.box.top >> cell.box.right >>
           cell.box.bottom) {
        cells.push_back(cell);
    }
    return cells;
}

// A flood fill from each text pixel not yet boxed, with boxes ordered by their first pixel in row
// order. Both pictures must have the same size, which ComparePage checks beforehand. An empty
// picture skips the loops, so the divisions by the width never see zero.
std::vector<Box> TextBoxes(const PageDrawing& drawing)
{
    const Picture& a = drawing.withText;
    const Picture& b = drawing.withoutText;
    std::vector<int> label(a.pixels.size(), -1); // -1: no text, -2: text not yet boxed
    for (size_t i = 0; i < a.pixels.size(); ++i) {
        if (a.pixels[i] != b.pixels[i]) {
            label[i] = -2;
        }
    }
    std::vector<Box> boxes;
    std::vector<size_t> pending;
    for (size_t start = 0; start < label.size(); ++start) {
        if (label[start] != -2) {
            continue;
        }
        const int id = static_cast<int>(boxes.size());
        const int sx = static_cast<int>(start % a.width);
        const int sy = static_cast<int>(start / a.width);
        Box box = {sx, sy, sx + 1, sy + 1};
        label[start] = id;
        pending.assign(1, start);
        while (!pending.empty()) {
            const int x = static_cast<int>(pending.back() % a.width);
            const int y = static_cast<int>(pending.back() / a.width);
            pending.pop_back();
            box = {std::min(box.left, x), std::min(box.top, y), std::max(box.right, x + 1),
                   std::max(box.bottom, y + 1)};
            // The search window is clamped to the picture; without that, nx could run past a row's
            // end and join text from the neighbouring row.
            for (int ny = std::max(0, y - kTextJoinDown);
                 ny <= std::min(a.height - 1, y + kTextJoinDown); ++ny) {
                for (int nx = std::max(0, x - kTextJoinAcross);
                     nx <= std::min(a.width - 1, x + kTextJoinAcross); ++nx) {
                    const size_t at = static_cast<size_t>(ny) * a.width + nx;
                    if (label[at] == -2) {
                        // Labelled when pushed, not when popped, so that each pixel enters pending
                        // only once.
                        label[at] = id;
                        pending.push_back(at);
                    }
                }
            }
        }
        boxes.push_back(box);
    }
    return boxes;
}

PageComparison ComparePage(const PageDrawing& windows, const PageDrawing& standIn,
                           const std::vector<Cell>& cells)
{
    PageComparison result;
    const Picture* pictures[] = {&windows.withText, &windows.withoutText, &standIn.withText,
                                 &standIn.withoutText};
    for (const Picture* picture : pictures) {
        if (!SameSize(*picture, windows.withText)) {
            result.faults.push_back("the pictures differ in size");
            // Returns before any pixel is read, leaving both totals at 0.
            return result;
        }
    }
    CompareWithoutText(windows.withoutText, standIn.withoutText, cells, result.faults);
    CompareTextBoxes(TextBoxes(windows), TextBoxes(standIn), cells, result);
    return result;
}

} // namespace fidelity
