// Reading device-independent bitmaps: BMP files and the packed DIBs that
// bitmap and icon resources hold (1, 4, 8, 16, 24 and 32 bits per pixel,
// uncompressed or with bit-field masks, bottom-up or top-down).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace gdi {

struct DecodedImage
{
    int width = 0;
    int height = 0;
    int bitCount = 0;
    // A 1-bit image whose two colours are black and white.
    bool blackAndWhite = false;
    // Top row first, 0xAARRGGBB; alpha is the file's for 32 bits, else 0xFF.
    std::vector<uint32_t> pixels;
};

// A whole BMP file, from its "BM" header on.
std::optional<DecodedImage> DecodeBmpFile(const uint8_t* data, size_t size);

// A packed DIB: the info header, colour table and bits. `rowsInBits` > 0
// overrides the header's height (icons store twice the image's height).
std::optional<DecodedImage> DecodePackedDib(const uint8_t* data, size_t size, int rowsInBits = 0);

} // namespace gdi
