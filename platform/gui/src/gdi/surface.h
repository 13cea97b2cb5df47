// A block of pixels: the simulated screen or a bitmap's bits. Pixels are 32
// bits, 0x00RRGGBB, the layout of a 32-bit DIB's BGRX bytes in memory; a
// monochrome surface holds only 0 and 0xFFFFFF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace gdi {

using Pixel = uint32_t;

constexpr Pixel kBlack = 0x000000;
constexpr Pixel kWhite = 0xFFFFFF;

// A rectangle in pixels; right and bottom are exclusive, as in RECT.
struct Box
{
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    bool Empty() const { return right <= left || bottom <= top; }
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool Contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
};

Box Intersect(const Box& a, const Box& b);
Box Offset(const Box& box, int dx, int dy);

// Where drawing may reach on a surface: a list of boxes in surface
// coordinates that do not overlap.
using ClipList = std::vector<Box>;

class Surface
{
public:
    Surface() = default;
    Surface(int width, int height, bool monochrome, Pixel fill = kBlack);

    int Width() const { return m_width; }
    int Height() const { return m_height; }
    bool Monochrome() const { return m_monochrome; }
    Box Bounds() const { return {0, 0, m_width, m_height}; }

    Pixel Get(int x, int y) const { return m_pixels[Index(x, y)]; }
    // Monochrome surfaces keep only black and white.
    void Set(int x, int y, Pixel pixel);
    Pixel* Row(int y) { return m_pixels.data() + static_cast<size_t>(y) * m_width; }
    const Pixel* Row(int y) const { return m_pixels.data() + static_cast<size_t>(y) * m_width; }
    void Fill(Pixel pixel);
    // Resizes, keeping nothing.
    void Reset(int width, int height, Pixel fill);

private:
    size_t Index(int x, int y) const { return static_cast<size_t>(y) * m_width + x; }

    int m_width = 0;
    int m_height = 0;
    bool m_monochrome = false;
    std::vector<Pixel> m_pixels;
};

// The nearest of black and white, as a monochrome surface stores a colour.
Pixel ToMonochrome(Pixel pixel);

} // namespace gdi
