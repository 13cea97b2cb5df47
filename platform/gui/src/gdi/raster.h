// Block transfers between surfaces with ternary raster operations: the pixel
// work under BitBlt, StretchBlt, PatBlt and FillRect.
#pragma once

#include "gdi/surface.h"

#include <cstdint>

namespace gdi {

// The result of a ternary raster operation, whose code is the truth table
// over pattern, source and destination bits (the third byte of the DWORD).
Pixel ApplyRop3(uint8_t code, Pixel pattern, Pixel source, Pixel destination);

// Whether the operation reads the source, or the pattern.
bool RopUsesSource(uint8_t code);
bool RopUsesPattern(uint8_t code);

// How StretchBlt combines the source pixels that fall on one target pixel.
enum class StretchMode
{
    BlackOnWhite = 1, // AND of them
    WhiteOnBlack = 2, // OR of them
    ColorOnColor = 3, // the nearest one
    Halftone = 4,     // their average
};

struct BlitTarget
{
    Surface* surface;
    const ClipList* clip;
    // The target context's colours, for monochrome source pixels.
    Pixel textColor;
    Pixel backColor;
};

struct BlitSource
{
    const Surface* surface;
    // The source context's background colour, for colour-to-monochrome.
    Pixel backColor;
};

// Fills `box` of the target with the pattern (a solid colour) under `code`.
void PatternBlit(const BlitTarget& target, const Box& box, Pixel pattern, uint8_t code);

// The rectangle (x, y, width, height) of the target from (srcX, srcY) of the
// source; widths and heights may be negative (a mirrored stretch). Target
// pixels whose source lies outside the source surface are left alone.
void StretchBlit(const BlitTarget& target, int x, int y, int width, int height,
                 const BlitSource& source, int srcX, int srcY, int srcWidth, int srcHeight,
                 Pixel pattern, uint8_t code, StretchMode mode);

} // namespace gdi
