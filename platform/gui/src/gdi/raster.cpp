/*
 * Computes each target pixel from pattern, source and old destination through an eight-entry truth
 * table. PatternBlit handles operations without a source. StretchBlit first maps every target
 * column and row to a span of source pixels, then reduces the spans to one pixel, converts it
 * between monochrome and colour, and applies the operation. Both work on one clip box at a time
 * and cut it to the surface before touching rows directly.
 */
#include "gdi/raster.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace gdi {
namespace {

// Weights of pattern, source and destination in a truth table index. Source and pattern weights
// also serve as shift distances in the RopUses functions.
constexpr int kPatternBit = 4;
constexpr int kSourceBit = 2;
constexpr int kDestinationBit = 1;

// Sets the bits where all three inputs match the index. Index 6 (binary 110) gives pattern &
// source & ~destination.
Pixel Term(int index, Pixel pattern, Pixel source, Pixel destination)
{
    return ((index & kPatternBit) ? pattern : ~pattern) &
           ((index & kSourceBit) ? source : ~source) &
           ((index & kDestinationBit) ? destination : ~destination);
}

// A source pixel as the target's format sees it.
Pixel ConvertSource(Pixel pixel, const BlitSource& source, const BlitTarget& target)
{
    const bool fromMono = source.surface->Monochrome();
    const bool toMono = target.surface->Monochrome();
    if (fromMono && !toMono) {
        return pixel == kWhite ? target.backColor : target.textColor;
    }
    if (!fromMono && toMono) {
        // Only pixels equal to the source's background colour become white; all others turn black.
        // The mask drops bits outside the colour before comparing.
        return pixel == (source.backColor & kWhite) ? kWhite : kBlack;
    }
    return pixel;
}

// For each target column (or row) of a stretch, the source span it takes:
// [first, last), never empty.
struct Span
{
    int first;
    int last;
    int nearest;
};

// Shrinking 5 source pixels to 2 gives [0, 2) and [2, 5) with nearest pixels 1 and 3. Enlarging 2
// to 4 would give empty spans such as [0, 0), so `last` is raised to first + 1. Positions are
// relative to the start of the source rectangle.
std::vector<Span> MapSpans(int targetLength, int sourceLength, bool mirrored)
{
    std::vector<Span> spans(targetLength);
    for (int i = 0; i < targetLength; ++i) {
        const long t = targetLength;
        int first = static_cast<int>(i * static_cast<long>(sourceLength) / t);
        int last = static_cast<int>((i + 1) * static_cast<long>(sourceLength) / t);
        last = std::max(last, first + 1);
        int nearest = static_cast<int>((2L * i + 1) * sourceLength / (2 * t));
        // Reflects the span inside the source length: with length 5, [0, 2) becomes [3, 5) and
        // nearest 1 becomes 3. The ends swap roles so that first stays below last.
        if (mirrored) {
            const int mirroredFirst = sourceLength - last;
            last = sourceLength - first;
            first = mirroredFirst;
            nearest = sourceLength - 1 - nearest;
        }
        spans[i] = {first, last, nearest};
    }
    return spans;
}

// Moves a span to the source's position; false when it leaves 0..limit.
bool Shift(Span& span, int offset, int limit)
{
    span.first += offset;
    span.last += offset;
    span.nearest += offset;
    // A span partly outside is rejected whole, because Combine reads each of its pixels without a
    // bounds check of its own.
    return span.first >= 0 && span.last <= limit;
}

Pixel Combine(const Surface& source, const Span& column, const Span& row, StretchMode mode)
{
    switch (mode) {
    case StretchMode::ColorOnColor: return source.Get(column.nearest, row.nearest);
    case StretchMode::BlackOnWhite:
    case StretchMode::WhiteOnBlack: {
        const bool isAnd = mode == StretchMode::BlackOnWhite;
        // Start from the neutral value: white for AND, black for OR.
        Pixel result = isAnd ? kWhite : kBlack;
        for (int y = row.first; y < row.last; ++y) {
            for (int x = column.first; x < column.last; ++x) {
                result = isAnd ? (result & source.Get(x, y)) : (result | source.Get(x, y));
            }
        }
        return result;
    }
    case StretchMode::Halftone: {
        unsigned long sums[3] = {};
        unsigned long count = 0;
        for (int y = row.first; y < row.last; ++y) {
            for (int x = column.first; x < column.last; ++x) {
                const Pixel p = source.Get(x, y);
                sums[0] += (p >> 16) & 0xFF;
                sums[1] += (p >> 8) & 0xFF;
                sums[2] += p & 0xFF;
                ++count;
            }
        }
        const auto average = [&](unsigned long sum) {
            // Adding half the count rounds to nearest, so 0 and 255 average to 128. The count
            // cannot be zero because spans are never empty.
            return static_cast<Pixel>((sum + count / 2) / count);
        };
        return (average(sums[0]) << 16) | (average(sums[1]) << 8) | average(sums[2]);
    }
    }
    return source.Get(column.nearest, row.nearest);
}

// Normalises a signed extent to a start and a positive length. A negative
// extent runs from its start pixel leftwards (or upwards), that pixel
// included, which is what the mirroring idiom StretchBlt(w - 1, ..., -w)
// relies on.
void Normalise(int& start, int& length, bool& mirrored)
{
    if (length < 0) {
        // Start 9 with length -10 becomes start 0 with length 10. The flag is toggled, not set, so
        // negative extents on both source and target cancel out.
        start += length + 1;
        length = -length;
        mirrored = !mirrored;
    }
}

} // namespace

// The listed codes are shortcuts for common operations and give what the loop below would. Masking
// with kWhite clears the high bits that complements set.
Pixel ApplyRop3(uint8_t code, Pixel pattern, Pixel source, Pixel destination)
{
    switch (code) {
    case 0x00: return kBlack;
    case 0xFF: return kWhite;
    case 0xCC: return source & kWhite;
    case 0xF0: return pattern & kWhite;
    case 0xAA: return destination & kWhite;
    case 0x88: return source & destination & kWhite;
    case 0xEE: return (source | destination) & kWhite;
    case 0x66: return (source ^ destination) & kWhite;
    default: break;
    }
    Pixel result = 0;
    // Each set bit of the code adds one term. Code 0x5A has bits 1, 3, 4 and 6 set, which together
    // make pattern XOR destination.
    for (int index = 0; index < 8; ++index) {
        if ((code >> index) & 1) {
            result |= Term(index, pattern, source, destination);
        }
    }
    return result & kWhite;
}

// For 0xCC the two halves are 0x33 and 0, so the source matters. For 0xF0 both are 0x30, so it
// does not.
bool RopUsesSource(uint8_t code)
{
    // The result depends on S when the table differs between S = 0 and S = 1.
    return ((code >> kSourceBit) & 0x33) != (code & 0x33);
}

bool RopUsesPattern(uint8_t code)
{
    return ((code >> kPatternBit) & 0x0F) != (code & 0x0F);
}

void PatternBlit(const BlitTarget& target, const Box& box, Pixel pattern, uint8_t code)
{
    Surface& surface = *target.surface;
    const Pixel p = surface.Monochrome() ? ToMonochrome(pattern) : pattern;
    // Clip boxes must not overlap: an XOR code would be applied twice to the shared pixels and
    // cancel itself.
    for (const Box& clip : *target.clip) {
        const Box area = Intersect(Intersect(box, clip), surface.Bounds());
        for (int y = area.top; y < area.bottom; ++y) {
            Pixel* row = surface.Row(y);
            for (int x = area.left; x < area.right; ++x) {
                // The source is passed as 0, so a code that depends on it behaves as if the source
                // were all zero bits.
                row[x] = ApplyRop3(code, p, 0, row[x]);
            }
        }
    }
}

void StretchBlit(const BlitTarget& target, int x, int y, int width, int height,
                 const BlitSource& source, int srcX, int srcY, int srcWidth, int srcHeight,
                 Pixel pattern, uint8_t code, StretchMode mode)
{
    bool mirrorX = false;
    bool mirrorY = false;
    // Target and source extents share the mirror flags, so the order of these calls does not
    // matter, but all must run before the spans are mapped.
    Normalise(x, width, mirrorX);
    Normalise(y, height, mirrorY);
    Normalise(srcX, srcWidth, mirrorX);
    Normalise(srcY, srcHeight, mirrorY);
    if (width == 0 || height == 0 || srcWidth == 0 || srcHeight == 0) {
        return;
    }
    Surface& surface = *target.surface;
    const Pixel p = surface.Monochrome() ? ToMonochrome(pattern) : pattern;

    // A copy within one surface reads the picture as it was before.
    Surface snapshot;
    const Surface* from = source.surface;
    if (from == target.surface) {
        snapshot = *from;
        from = &snapshot;
    }
    const BlitSource reading{from, source.backColor};
    const std::vector<Span> columns = MapSpans(width, srcWidth, mirrorX);
    const std::vector<Span> rows = MapSpans(height, srcHeight, mirrorY);
    const Box sourceBounds = from->Bounds();
    const Box box{x, y, x + width, y + height};
    for (const Box& clip : *target.clip) {
        const Box area = Intersect(Intersect(box, clip), surface.Bounds());
        for (int ty = area.top; ty < area.bottom; ++ty) {
            // Spans are indexed from the unclipped box, so clipping hides pixels without changing
            // the scale or the part of the source they show.
            Span row = rows[ty - y];
            if (!Shift(row, srcY, sourceBounds.bottom)) {
                continue;
            }
            Pixel* line = surface.Row(ty);
            for (int tx = area.left; tx < area.right; ++tx) {
                Span column = columns[tx - x];
                if (!Shift(column, srcX, sourceBounds.right)) {
                    continue;
                }
                // Conversion follows combining, so AND, OR and averaging work on the source's own
                // pixel values.
                const Pixel s = ConvertSource(Combine(*from, column, row, mode), reading, target);
                line[tx] = ApplyRop3(code, p, s, line[tx]);
            }
        }
    }
}

} // namespace gdi
