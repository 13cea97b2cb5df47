// Bitmaps and strings from a module's resources or from BMP files.
#include "gdi/dib_decoder.h"
#include "gdi/gdi_state.h"
#include "gdi/raster.h"

#include <gui/module_resources.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using gdi::Lock;
using gdi::State;

namespace {

// Encodes the path as UTF-8 for the narrow file functions. For example 0xE9 falls in the two-byte
// range and becomes 0xC3 0xA9.
std::string NarrowPath(LPCWSTR path)
{
    std::string out;
    for (const wchar_t* c = path; *c; ++c) {
        const unsigned long code = static_cast<unsigned long>(*c);
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return out;
}

// A bitmap object from a decoded image, stretched to cx x cy when they are
// not 0; monochrome for a black-and-white image or when asked.
HBITMAP AddImage(const gdi::DecodedImage& image, int cx, int cy, bool monochrome,
                 const std::string& origin)
{
    // The intermediate surface is a colour one even for a black-and-white image, so StretchBlit
    // does the reduction to one bit in a single place.
    gdi::Surface decoded(image.width, image.height, false);
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            decoded.Set(x, y, image.pixels[static_cast<size_t>(y) * image.width + x] & gdi::kWhite);
        }
    }
    // Each side falls back separately: cx = 64 with cy = 0 gives width 64 and the image's own
    // height, without keeping the proportions.
    const int width = cx > 0 ? cx : image.width;
    const int height = cy > 0 ? cy : image.height;
    gdi::BitmapObject bitmap;
    bitmap.bitCount = monochrome || image.blackAndWhite ? 1 : 32;
    bitmap.surface = gdi::Surface(width, height, bitmap.bitCount == 1);
    const gdi::ClipList all{bitmap.surface.Bounds()};
    // Code 0xCC copies the source. With a white source background, only pure white pixels become
    // white in a one-bit bitmap. Nearest-pixel scaling introduces no blended colours.
    gdi::StretchBlit({&bitmap.surface, &all, gdi::kBlack, gdi::kWhite}, 0, 0, width, height,
                     {&decoded, gdi::kWhite}, 0, 0, image.width, image.height, gdi::kBlack, 0xCC,
                     gdi::StretchMode::ColorOnColor);
    // The lock is taken only now because decoding and scaling touch local surfaces; other GDI
    // calls need not wait for them.
    gdi::GdiState& state = State();
    Lock lock(state.mutex);
    return static_cast<HBITMAP>(state.Add(std::move(bitmap), origin));
}

std::string Describe(const char* call, LPCWSTR name)
{
    // A numeric name is an integer stored in the pointer, so it must not be dereferenced. Number
    // 101 passed by LoadBitmapW gives LoadBitmapW(101).
    if (IS_INTRESOURCE(name)) {
        return std::string(call) + "(" + std::to_string(LOWORD(reinterpret_cast<ULONG_PTR>(name))) +
               ")";
    }
    return std::string(call) + "(\"" + NarrowPath(name) + "\")";
}

// A missing resource and a failed decode both give null. The description is built only once an
// image exists.
HBITMAP LoadBitmapResource(HINSTANCE module, LPCWSTR name, int cx, int cy, bool monochrome,
                           const char* call)
{
    const gui::ResourceTemplate* resource =
        gui::FindResourceTemplate(module, gui::ResourceType::Bitmap, name);
    if (!resource) {
        return nullptr;
    }
    const std::optional<gdi::DecodedImage> image =
        gdi::DecodePackedDib(resource->data, resource->size);
    return image ? AddImage(*image, cx, cy, monochrome, Describe(call, name)) : nullptr;
}

} // namespace

extern "C" {

HBITMAP WINAPI LoadBitmapW(HINSTANCE hInstance, LPCWSTR lpBitmapName)
{
    return LoadBitmapResource(hInstance, lpBitmapName, 0, 0, false, "LoadBitmapW");
}

HANDLE WINAPI LoadImageW(HINSTANCE hInst, LPCWSTR name, UINT type, int cx, int cy, UINT fuLoad)
{
    if (type != IMAGE_BITMAP || !name || cx < 0 || cy < 0) {
        return nullptr;
    }
    const bool monochrome = (fuLoad & LR_MONOCHROME) != 0;
    if (!(fuLoad & LR_LOADFROMFILE)) {
        return LoadBitmapResource(hInst, name, cx, cy, monochrome, "LoadImageW");
    }
    // A file load needs a real string, and NarrowPath would read through a numeric name as if it
    // were a pointer.
    if (IS_INTRESOURCE(name)) {
        return nullptr;
    }
    std::ifstream in(NarrowPath(name), std::ios::binary);
    // A file that cannot be opened yields an empty vector, which goes to DecodeBmpFile like any
    // other content.
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                     std::istreambuf_iterator<char>()};
    const std::optional<gdi::DecodedImage> image = gdi::DecodeBmpFile(bytes.data(), bytes.size());
    return image ? AddImage(*image, cx, cy, monochrome, Describe("LoadImageW", name)) : nullptr;
}

} // extern "C"
