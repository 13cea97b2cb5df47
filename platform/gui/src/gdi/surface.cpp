#include "gdi/surface.h"

#include <algorithm>

namespace gdi {

Box Intersect(const Box& a, const Box& b)
{
    Box box{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
            std::min(a.bottom, b.bottom)};
    if (box.Empty()) {
        return {};
    }
    return box;
}

Box Offset(const Box& box, int dx, int dy)
{
    return {box.left + dx, box.top + dy, box.right + dx, box.bottom + dy};
}

Surface::Surface(int width, int height, bool monochrome, Pixel fill) : m_monochrome(monochrome)
{
    Reset(width, height, fill);
}

void Surface::Set(int x, int y, Pixel pixel)
{
    m_pixels[Index(x, y)] = m_monochrome ? ToMonochrome(pixel) : (pixel & kWhite);
}

void Surface::Fill(Pixel pixel)
{
    std::fill(m_pixels.begin(), m_pixels.end(), m_monochrome ? ToMonochrome(pixel) : pixel);
}

void Surface::Reset(int width, int height, Pixel fill)
{
    m_width = std::max(width, 0);
    m_height = std::max(height, 0);
    m_pixels.assign(static_cast<size_t>(m_width) * m_height,
                    m_monochrome ? ToMonochrome(fill) : (fill & kWhite));
}

Pixel ToMonochrome(Pixel pixel)
{
    const unsigned sum = ((pixel >> 16) & 0xFF) + ((pixel >> 8) & 0xFF) + (pixel & 0xFF);
    return sum >= 3 * 128 ? kWhite : kBlack;
}

} // namespace gdi
