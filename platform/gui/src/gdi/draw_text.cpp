// DrawTextW and DrawTextExW: formatting text into a rectangle.
#include "gdi/text_render.h"

#include <algorithm>
#include <vector>

using gdi::Lock;
using gdi::Painting;
using gdi::State;

namespace {

// A piece of text with the index of its underlined character, or -1 for none. The index refers to
// `text`, so each step that splits or cuts the text has to adjust it.
struct Line
{
    std::wstring text;
    int mnemonic = -1;
};

// "&x" underlines x, "&&" is one "&"; a trailing "&" is dropped.
Line StripPrefixes(const std::wstring& text, bool showUnderline)
{
    Line line;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == L'&' && i + 1 < text.size()) {
            ++i;
            // Only the first marked character is kept, at the index it is about to get in the
            // output: "S&ave && E&xit" becomes "Save & Exit" with mnemonic 1.
            if (text[i] != L'&' && showUnderline && line.mnemonic < 0) {
                line.mnemonic = static_cast<int>(line.text.size());
            }
        } else if (text[i] == L'&') {
            continue;
        }
        line.text += text[i];
    }
    return line;
}

std::vector<Line> SplitLines(const Line& all)
{
    // Starting with one line means empty text still has a line and a height; a break at the very
    // end likewise adds an empty last line.
    std::vector<Line> lines(1);
    for (size_t i = 0; i < all.text.size(); ++i) {
        const wchar_t ch = all.text[i];
        if (ch == L'\r' || ch == L'\n') {
            // CR followed by LF is one break, while either on its own is a break too.
            if (ch == L'\r' && i + 1 < all.text.size() && all.text[i + 1] == L'\n') {
                ++i;
            }
            lines.emplace_back();
            continue;
        }
        // Moves the index from the whole text to the current line: index 4 in "ab\ncd" becomes 1
        // on the second line.
        if (static_cast<int>(i) == all.mnemonic) {
            lines.back().mnemonic = static_cast<int>(lines.back().text.size());
        }
        lines.back().text += ch;
    }
    return lines;
}

// Breaks a line between words so that each part fits `width`; a word wider
// than `width` stays whole on a line of its own.
std::vector<Line> BreakWords(gdi::FontInstance& font, const Line& line, int width)
{
    std::vector<Line> parts;
    size_t start = 0;
    // The second condition makes an empty line yield one empty part, so blank lines keep their
    // height.
    while (start < line.text.size() || parts.empty()) {
        size_t end = start;
        size_t lastFit = std::wstring::npos;
        while (end < line.text.size()) {
            size_t wordEnd = line.text.find(L' ', end);
            wordEnd = wordEnd == std::wstring::npos ? line.text.size() : wordEnd;
            // With one unit per character and width 5, "aa bb cc" fits up to "aa bb" and breaks
            // before "cc". The first word tried is accepted at any width, as lastFit is not set
            // yet; this is what keeps the outer loop advancing.
            if (gdi::TextWidth(font, line.text.substr(start, wordEnd - start)) > width &&
                lastFit != std::wstring::npos) {
                break;
            }
            lastFit = wordEnd;
            end = wordEnd < line.text.size() ? wordEnd + 1 : wordEnd;
        }
        const size_t cut = lastFit == std::wstring::npos ? line.text.size() : lastFit;
        Line part;
        part.text = line.text.substr(start, cut - start);
        // The index goes to the part whose range holds it, counted from that part's start.
        if (line.mnemonic >= static_cast<int>(start) && line.mnemonic < static_cast<int>(cut)) {
            part.mnemonic = line.mnemonic - static_cast<int>(start);
        }
        parts.push_back(part);
        start = cut;
        // Spaces at the break belong to neither part, so the next line starts with a word.
        while (start < line.text.size() && line.text[start] == L' ') {
            ++start;
        }
        if (cut == line.text.size()) {
            break;
        }
    }
    return parts;
}

// Cuts the end of the line and appends "..." until it fits `width`.
void EndEllipsis(gdi::FontInstance& font, Line& line, int width)
{
    if (gdi::TextWidth(font, line.text) <= width) {
        return;
    }
    std::wstring kept = line.text;
    // If not even the dots fit, everything is cut and the line becomes "..." although it is wider
    // than `width`.
    while (!kept.empty() && gdi::TextWidth(font, kept + L"...") > width) {
        kept.pop_back();
    }
    line.text = kept + L"...";
    // The marked character was cut off, and its index would now underline a dot or point past the
    // end.
    if (line.mnemonic >= static_cast<int>(kept.size())) {
        line.mnemonic = -1;
    }
}

// Lays out the text, then either measures it into the rectangle or draws it. Prefixes are stripped
// first so that they take no width, then lines are split, wrapped and shortened, and only the
// result is measured. Returns 0 for bad arguments or when the DC gives no font.
int Format(HDC hdc, LPCWSTR text, int count, LPRECT rect, UINT format, int leftMargin,
           int rightMargin)
{
    if (!rect || (count != 0 && !text)) {
        return 0;
    }
    gdi::GdiState& state = State();
    Lock lock(state.mutex);
    gdi::DcObject* dc = nullptr;
    gdi::FontInstance* font = gdi::DcFont(state, hdc, dc);
    if (!font) {
        return 0;
    }
    const std::wstring source =
        count < 0 ? std::wstring(text) : std::wstring(text, static_cast<size_t>(count));
    const bool prefixes = (format & DT_NOPREFIX) == 0;
    // DT_HIDEPREFIX still removes the ampersands but records no character to underline;
    // DT_NOPREFIX keeps them as text.
    Line all = prefixes ? StripPrefixes(source, (format & DT_HIDEPREFIX) == 0) : Line{source, -1};

    const int left = rect->left + leftMargin;
    const int right = rect->right - rightMargin;
    const int available = right - left;
    std::vector<Line> lines;
    // A single line takes precedence over DT_WORDBREAK, and line breaks stay in the text as
    // ordinary characters.
    if (format & DT_SINGLELINE) {
        lines.push_back(all);
    } else {
        for (const Line& line : SplitLines(all)) {
            if (format & DT_WORDBREAK) {
                for (const Line& part : BreakWords(*font, line, available)) {
                    lines.push_back(part);
                }
            } else {
                lines.push_back(line);
            }
        }
    }
    // Runs after wrapping, so each line is shortened on its own, including one that holds a single
    // overlong word.
    if (format & DT_END_ELLIPSIS) {
        for (Line& line : lines) {
            EndEllipsis(*font, line, available);
        }
    }
    const gdi::FontMetrics& metrics = font->Metrics();
    const int lineHeight =
        metrics.height + ((format & DT_EXTERNALLEADING) ? metrics.externalLeading : 0);
    const int height = lineHeight * static_cast<int>(lines.size());
    int widest = 0;
    for (const Line& line : lines) {
        widest = std::max(widest, gdi::TextWidth(*font, line.text));
    }

    if (format & DT_CALCRECT) {
        // Text that is one line or not wrapped sets the width exactly, so the rectangle may shrink
        // or grow. Wrapped text of several lines keeps the given width unless a long word exceeds
        // it. Left and top stay as they are.
        if (lines.size() == 1 || !(format & DT_WORDBREAK)) {
            rect->right = rect->left + leftMargin + widest + rightMargin;
        } else if (widest > available) {
            rect->right = rect->left + leftMargin + widest + rightMargin;
        }
        rect->bottom = rect->top + height;
        return height;
    }

    int top = rect->top;
    if (format & DT_SINGLELINE) {
        // For a rectangle 20 high and a line of 15, the offset is 10 - 7 = 3.
        if (format & DT_VCENTER) {
            // The rectangle's middle less half the line, each halved on its
            // own as Windows does: an odd line in an even rectangle sits a
            // pixel lower than exact centring would put it.
            top = rect->top + (rect->bottom - rect->top) / 2 - lineHeight / 2;
        } else if (format & DT_BOTTOM) {
            top = rect->bottom - lineHeight;
        }
    }
    std::optional<Painting> painting = gdi::BeginPainting(state, hdc);
    // If the DC cannot be painted on, nothing is drawn but the height is still returned.
    if (painting) {
        const LOGFONTW logFont = state.FindAs<gdi::FontObject>(dc->font)->logFont;
        int y = top;
        for (const Line& line : lines) {
            const int width = gdi::TextWidth(*font, line.text);
            gdi::TextRun run;
            run.text = line.text;
            run.mnemonic = line.mnemonic;
            // Alignment works between the margins. A centred line wider than the space sticks out
            // on both sides: 14 in 10 starts 2 left of `left`.
            run.x = (format & DT_CENTER)  ? left + (available - width) / 2
                    : (format & DT_RIGHT) ? right - width
                                          : left;
            run.baseline = y + metrics.ascent;
            if (!(format & DT_NOCLIP)) {
                // The clip is the whole rectangle, margins included, so overhanging text can still
                // show within the margins.
                run.clip = gdi::Box{rect->left, rect->top, rect->right, rect->bottom};
            }
            gdi::DrawRun(*painting, *font, logFont, run);
            y += lineHeight;
        }
    }
    // With DT_VCENTER or DT_BOTTOM the result is the offset from the top of
    // the rectangle to the bottom of the text.
    return (format & (DT_VCENTER | DT_BOTTOM)) && (format & DT_SINGLELINE)
               ? top - rect->top + height
               : height;
}

} // namespace

extern "C" {

int WINAPI DrawTextW(HDC hdc, LPCWSTR lpchText, int cchText, LPRECT lprc, UINT format)
{
    return Format(hdc, lpchText, cchText, lprc, format, 0, 0);
}

int WINAPI DrawTextExW(HDC hdc, LPWSTR lpchText, int cchText, LPRECT lprc, UINT format,
                       LPDRAWTEXTPARAMS lpdtp)
{
    // The caller must fill in the structure's size, or the call fails before its margins are read.
    if (lpdtp && lpdtp->cbSize != sizeof(DRAWTEXTPARAMS)) {
        return 0;
    }
    const int result = Format(hdc, lpchText, cchText, lprc, format, lpdtp ? lpdtp->iLeftMargin : 0,
                              lpdtp ? lpdtp->iRightMargin : 0);
    if (lpdtp && result != 0) {
        // Counts the whole input in characters, ampersands included. A nonzero result means Format
        // accepted the text, so a negative count here comes with a non-null pointer for wcslen.
        lpdtp->uiLengthDrawn = static_cast<UINT>(cchText < 0 ? std::wcslen(lpchText) : cchText);
    }
    return result;
}

} // extern "C"
