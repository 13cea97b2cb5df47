/*
 * Clips the requested box to the surface, then has libpng write it row by row as RGB. One row
 * buffer is reused for the whole picture, with each Pixel unpacked into three bytes. The file
 * closes itself on every return, while the libpng structures have to be destroyed by hand on each
 * path after their creation.
 */
#include "gdi/png_file.h"

#include <png.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace gdi {
namespace {

struct FileCloser
{
    void operator()(FILE* file) const { std::fclose(file); }
};

} // namespace

bool WritePng(const std::string& path, const Surface& surface, const Box& box)
{
    const Box area = Intersect(box, surface.Bounds());
    if (area.Empty()) {
        return false;
    }
    std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
    if (!file) {
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // Covers a failure of either creation call; png_destroy_write_struct accepts a null png here.
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    std::vector<png_byte> row(static_cast<size_t>(area.Width()) * 3);
    // libpng reports errors by longjmp; nothing with a destructor lives
    // between here and the last libpng call but the vectors made above.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file.get());
    png_set_IHDR(png, info, static_cast<png_uint_32>(area.Width()),
                 static_cast<png_uint_32>(area.Height()), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = area.top; y < area.bottom; ++y) {
        const Pixel* pixels = surface.Row(y);
        for (int x = area.left; x < area.right; ++x) {
            const Pixel p = pixels[x];
            // Columns count from the box's left edge, so with area.left = 10 pixel 12 lands at
            // byte 6.
            png_byte* out = &row[static_cast<size_t>(x - area.left) * 3];
            out[0] = static_cast<png_byte>(p >> 16);
            out[1] = static_cast<png_byte>(p >> 8);
            out[2] = static_cast<png_byte>(p);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Bytes may still sit in the stdio buffer, so a full disk can first show up in this flush.
    return std::fflush(file.get()) == 0;
}

} // namespace gdi
