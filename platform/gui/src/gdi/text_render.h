// Drawing runs of text in a DC's font: measuring, and glyph coverage
// blended over the background in the text colour.
#pragma once

#include "gdi/painting.h"

#include <optional>
#include <string>

namespace gdi {

// The DC `hdc` and its font; null when either is missing.
FontInstance* DcFont(GdiState& state, HDC hdc, DcObject*& dc);

// The width of `text` in `font`; control characters take no room.
int TextWidth(FontInstance& font, const std::wstring& text);

struct TextRun
{
    int x = 0;        // left end, DC coordinates
    int baseline = 0; // DC coordinates
    std::wstring text;
    // The character to underline as a mnemonic, or -1.
    int mnemonic = -1;
    // Drawing stays inside this box (DC coordinates) when given.
    std::optional<Box> clip;
};

// Draws `run` with the DC's text colour; in OPAQUE mode the run's cell is
// filled with the background colour first. The font's underline and
// strike-out apply.
void DrawRun(Painting& painting, FontInstance& font, const LOGFONTW& logFont, const TextRun& run);

} // namespace gdi
