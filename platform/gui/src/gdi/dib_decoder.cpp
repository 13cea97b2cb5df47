/*
 * Turns uncompressed or bit-field bitmaps into rows of 0xAARRGGBB pixels, top row first. Both
 * entry points have ReadLayout reduce the header to a Layout, check that the colour table lies
 * within the data, and hand table and bits to DecodeBits. They differ in where the bits start:
 * directly after the colour table in a packed DIB, at the offset given by the file header in a BMP
 * file. Input that is refused comes back as nullopt, and no state is kept between calls.
 */
#include "gdi/dib_decoder.h"

#include <cstdlib>
#include <cstring>

namespace gdi {
namespace {

constexpr size_t kFileHeaderSize = 14;
constexpr size_t kCoreHeaderSize = 12;
constexpr size_t kInfoHeaderSize = 40;
constexpr uint32_t kCompressionRgb = 0;
constexpr uint32_t kCompressionBitFields = 3;
// Larger images are refused rather than allocated.
constexpr long kMaxPixels = 64L * 1024 * 1024;

// Assembles the value byte by byte, lowest first, so it works at odd addresses and on any host
// byte order: bytes 34 12 give 0x1234.
uint16_t Read16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t Read32(const uint8_t* p)
{
    // Each byte is widened before the shift; as a plain int, a top byte of 0x80 or more would be
    // shifted into the sign bit.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// A channel under `mask` scaled to 8 bits.
uint32_t Channel(uint32_t value, uint32_t mask)
{
    // A zero mask has no lowest set bit, so the loop below would find no end.
    if (mask == 0) {
        return 0;
    }
    int shift = 0;
    while (((mask >> shift) & 1) == 0) {
        ++shift;
    }
    const uint32_t max = mask >> shift;
    // Adding max / 2 rounds to nearest. Under mask 0x03E0, max is 31: a raw 16 gives (4080 + 15) /
    // 31 = 132, and a raw 31 gives 255.
    return (((value & mask) >> shift) * 255 + max / 2) / max;
}

struct Layout
{
    long width = 0;
    long height = 0; // negative: top-down
    int bitCount = 0;
    uint32_t compression = kCompressionRgb;
    size_t headerSize = 0;
    size_t paletteEntries = 0;
    size_t paletteEntrySize = 4;
    // In the order red, green, blue, alpha. A zero alpha mask means the image has no alpha and is
    // opaque.
    uint32_t masks[4] = {};
    size_t masksAfterHeader = 0; // bytes of masks that follow a 40-byte header
};

// The first four bytes give the header's size and so its form: 12 for the core header, 40 or more
// for the info header family. The width, the height and the set of supported depths are left for
// DecodeBits to check.
std::optional<Layout> ReadLayout(const uint8_t* data, size_t size)
{
    if (size < 4) {
        return std::nullopt;
    }
    Layout layout;
    layout.headerSize = Read32(data);
    if (layout.headerSize == kCoreHeaderSize && size >= kCoreHeaderSize) {
        layout.width = Read16(data + 4);
        layout.height = static_cast<int16_t>(Read16(data + 6));
        layout.bitCount = Read16(data + 10);
        // Core headers have 3-byte colour entries, without the fourth byte of the info form, and
        // the table always has its full length.
        layout.paletteEntrySize = 3;
        layout.paletteEntries = layout.bitCount <= 8 ? (1u << layout.bitCount) : 0;
        return layout;
    }
    if (layout.headerSize < kInfoHeaderSize || layout.headerSize > size) {
        return std::nullopt;
    }
    layout.width = static_cast<int32_t>(Read32(data + 4));
    layout.height = static_cast<int32_t>(Read32(data + 8));
    layout.bitCount = Read16(data + 14);
    layout.compression = Read32(data + 16);
    const uint32_t used = Read32(data + 32);
    if (layout.bitCount <= 8) {
        // A count of zero stands for the full table, 256 entries at 8 bits. A smaller count is
        // kept, and one beyond what the depth can index is refused.
        layout.paletteEntries = used != 0 ? used : (1u << layout.bitCount);
        if (layout.paletteEntries > (1u << layout.bitCount)) {
            return std::nullopt;
        }
    } else {
        // Above 8 bits the table is not used for colours, but it still takes up room before the
        // bits of a packed DIB and has to be counted.
        layout.paletteEntries = used;
    }
    if (layout.bitCount == 16) {
        // Defaults for images without masks of their own: 5 bits per channel at 16 bits with the
        // top bit ignored, 8 per channel at 32 with the top byte as alpha.
        layout.masks[0] = 0x7C00;
        layout.masks[1] = 0x03E0;
        layout.masks[2] = 0x001F;
    } else if (layout.bitCount == 32) {
        layout.masks[0] = 0x00FF0000;
        layout.masks[1] = 0x0000FF00;
        layout.masks[2] = 0x000000FF;
        layout.masks[3] = 0xFF000000;
    }
    if (layout.compression == kCompressionBitFields) {
        if (layout.bitCount != 16 && layout.bitCount != 32) {
            return std::nullopt;
        }
        const uint8_t* masks = data + kInfoHeaderSize;
        if (layout.headerSize == kInfoHeaderSize) {
            // The masks start at byte 40 in either form. After a 40-byte header they are extra
            // data that moves the colour table on by 12 bytes; a longer header already includes
            // them in its size.
            layout.masksAfterHeader = 12;
            if (size < kInfoHeaderSize + 12) {
                return std::nullopt;
            }
        }
        layout.masks[0] = Read32(masks);
        layout.masks[1] = Read32(masks + 4);
        layout.masks[2] = Read32(masks + 8);
        // The alpha mask occupies bytes 52 to 55, so only headers of at least 56 bytes have one.
        layout.masks[3] = layout.headerSize >= 56 ? Read32(masks + 12) : 0;
    } else if (layout.compression != kCompressionRgb) {
        return std::nullopt;
    }
    return layout;
}

// The image's |rows| rows are the first ones stored in `bits`; rows < 0 is
// top-down as the header's height says.
std::optional<DecodedImage> DecodeBits(const Layout& layout, const uint8_t* palette,
                                       size_t paletteSize, const uint8_t* bits, size_t bitsSize,
                                       long rows)
{
    const int bpp = layout.bitCount;
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) {
        return std::nullopt;
    }
    const long width = layout.width;
    // `rows` supplies only the count here; the direction is taken from layout.height further down.
    const long height = std::labs(rows);
    // Limiting each side to 32768 first keeps the product at or below 2^30, which fits a 32-bit
    // long. An image of 8192 by 8192 just meets the pixel limit.
    if (width <= 0 || height <= 0 || width > 32768 || height > 32768 ||
        width * height > kMaxPixels) {
        return std::nullopt;
    }
    // Rows are padded to whole 4-byte units: 5 pixels at 24 bits are 15 bytes of data in a stride
    // of 16.
    const size_t stride = ((static_cast<size_t>(width) * bpp + 31) / 32) * 4;
    // Too few bytes for the rows is a failure; bytes after them are ignored, such as the mask that
    // follows an icon's colour rows.
    if (bitsSize < stride * static_cast<size_t>(height)) {
        return std::nullopt;
    }
    if (paletteSize < layout.paletteEntries * layout.paletteEntrySize) {
        return std::nullopt;
    }
    DecodedImage image;
    image.width = static_cast<int>(width);
    image.height = static_cast<int>(height);
    image.bitCount = bpp;
    image.pixels.resize(static_cast<size_t>(width) * height);
    const auto paletteColour = [&](size_t index) -> uint32_t {
        // A pixel may index past a shortened table: with 10 entries at 4 bits, index 12 becomes
        // opaque black. Entries are stored blue, green, red.
        if (index >= layout.paletteEntries) {
            return 0xFF000000;
        }
        const uint8_t* entry = palette + index * layout.paletteEntrySize;
        return 0xFF000000 | (static_cast<uint32_t>(entry[2]) << 16) |
               (static_cast<uint32_t>(entry[1]) << 8) | entry[0];
    };
    if (bpp == 1) {
        // The order counts: entry 0 must be black and entry 1 white, so a reversed table does not
        // set the flag.
        image.blackAndWhite =
            (paletteColour(0) & 0xFFFFFF) == 0 && (paletteColour(1) & 0xFFFFFF) == 0xFFFFFF;
    }
    const bool topDown = layout.height < 0;
    for (long y = 0; y < height; ++y) {
        // Bottom-up images store the last row first: with height 3, output row 0 comes from stored
        // row 2.
        const long storedRow = topDown ? y : height - 1 - y;
        const uint8_t* row = bits + static_cast<size_t>(storedRow) * stride;
        uint32_t* out = image.pixels.data() + static_cast<size_t>(y) * width;
        for (long x = 0; x < width; ++x) {
            switch (bpp) {
            // The leftmost pixel is in the highest bit, so x = 10 reads bit 5 of byte 1. In the
            // 4-bit case below, even x takes the high half of the byte.
            case 1: out[x] = paletteColour((row[x / 8] >> (7 - x % 8)) & 1); break;
            case 4: out[x] = paletteColour((row[x / 2] >> (x % 2 ? 0 : 4)) & 0xF); break;
            case 8: out[x] = paletteColour(row[x]); break;
            case 24:
                out[x] = 0xFF000000 | (static_cast<uint32_t>(row[3 * x + 2]) << 16) |
                         (static_cast<uint32_t>(row[3 * x + 1]) << 8) | row[3 * x];
                break;
            case 16:
            case 32: {
                const uint32_t value = bpp == 16 ? Read16(row + 2 * x) : Read32(row + 4 * x);
                // Without an alpha mask Channel would return 0 and make the pixel transparent, so
                // 0xFF is used instead.
                const uint32_t alpha = layout.masks[3] ? Channel(value, layout.masks[3]) : 0xFF;
                out[x] = (alpha << 24) | (Channel(value, layout.masks[0]) << 16) |
                         (Channel(value, layout.masks[1]) << 8) | Channel(value, layout.masks[2]);
                break;
            }
            }
        }
    }
    return image;
}

} // namespace

std::optional<DecodedImage> DecodePackedDib(const uint8_t* data, size_t size, int rowsInBits)
{
    const std::optional<Layout> layout = ReadLayout(data, size);
    if (!layout) {
        return std::nullopt;
    }
    const size_t paletteOffset = layout->headerSize + layout->masksAfterHeader;
    const size_t paletteSize = layout->paletteEntries * layout->paletteEntrySize;
    if (paletteOffset + paletteSize > size) {
        return std::nullopt;
    }
    const size_t bitsOffset = paletteOffset + paletteSize;
    // The override changes the count and keeps the sign of the header's height. An icon whose
    // header says 64 rows, read with rowsInBits = 32, decodes the first 32 stored rows.
    const long rows =
        rowsInBits > 0 ? (layout->height < 0 ? -rowsInBits : rowsInBits) : layout->height;
    return DecodeBits(*layout, data + paletteOffset, paletteSize, data + bitsOffset,
                      size - bitsOffset, rows);
}

std::optional<DecodedImage> DecodeBmpFile(const uint8_t* data, size_t size)
{
    // The minimum covers the 14-byte file header, which includes the offset read at byte 10, and
    // the size field that opens the DIB.
    if (size < kFileHeaderSize + 4 || data[0] != 'B' || data[1] != 'M') {
        return std::nullopt;
    }
    const uint8_t* dib = data + kFileHeaderSize;
    const size_t dibSize = size - kFileHeaderSize;
    const std::optional<Layout> layout = ReadLayout(dib, dibSize);
    const size_t bitsOffset = Read32(data + 10);
    // This offset counts from the start of the file, while the table's offset below counts from
    // the DIB header. The two are checked separately, so a gap between table and bits is allowed.
    if (!layout || bitsOffset < kFileHeaderSize || bitsOffset > size) {
        return std::nullopt;
    }
    const size_t paletteOffset = layout->headerSize + layout->masksAfterHeader;
    const size_t paletteSize = layout->paletteEntries * layout->paletteEntrySize;
    if (paletteOffset + paletteSize > dibSize) {
        return std::nullopt;
    }
    return DecodeBits(*layout, dib + paletteOffset, paletteSize, data + bitsOffset,
                      size - bitsOffset, layout->height);
}

} // namespace gdi
