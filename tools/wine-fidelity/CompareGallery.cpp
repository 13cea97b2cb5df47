// compare-gallery WINDOWS_DIR STAND_IN_DIR [DIFF_DIR]
// Compares the control gallery's pages as Windows drew them with the
// stand-in's; prints each disagreement and exits 1 if there is any.
// DIFF_DIR receives <page>-diff.png: the stand-in's text-free picture,
// darkened, with every differing pixel in red.
#include "GalleryComparison.h"

#include <png.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

bool ReadPicture(const std::string& path, fidelity::Picture& picture)
{
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        std::fprintf(stderr, "compare-gallery: cannot read %s\n", path.c_str());
        return false;
    }
    image.format = PNG_FORMAT_RGB;
    std::vector<png_byte> rgb(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) {
        std::fprintf(stderr, "compare-gallery: cannot decode %s: %s\n", path.c_str(),
                     image.message);
        png_image_free(&image);
        return false;
    }
    picture.width = static_cast<int>(image.width);
    picture.height = static_cast<int>(image.height);
    picture.pixels.resize(static_cast<size_t>(picture.width) * picture.height);
    for (size_t i = 0; i < picture.pixels.size(); ++i) {
        picture.pixels[i] = (rgb[3 * i] << 16) | (rgb[3 * i + 1] << 8) | rgb[3 * i + 2];
    }
    return true;
}

bool ReadDrawing(const std::string& dir, const std::string& page, fidelity::PageDrawing& drawing)
{
    return ReadPicture(dir + "/" + page + ".png", drawing.withText) &&
           ReadPicture(dir + "/" + page + "-notext.png", drawing.withoutText);
}

void WriteDifference(const std::string& path, const fidelity::Picture& windows,
                     const fidelity::Picture& standIn)
{
    std::vector<png_byte> rgb;
    for (size_t i = 0; i < standIn.pixels.size(); ++i) {
        const bool differs = windows.pixels[i] != standIn.pixels[i];
        for (int shift = 16; shift >= 0; shift -= 8) {
            const png_byte dimmed =
                static_cast<png_byte>(((standIn.pixels[i] >> shift) & 0xFF) / 3);
            rgb.push_back(differs ? (shift == 16 ? 255 : 0) : dimmed);
        }
    }
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(standIn.width);
    image.height = static_cast<png_uint_32>(standIn.height);
    image.format = PNG_FORMAT_RGB;
    png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: compare-gallery WINDOWS_DIR STAND_IN_DIR [DIFF_DIR]\n");
        return 2;
    }
    int failed = 0;
    int passed = 0;
    for (const std::string page : {"panel", "controls"}) {
        fidelity::PageDrawing windows;
        fidelity::PageDrawing standIn;
        std::ifstream cellsFile(std::string(argv[2]) + "/" + page + ".cells");
        std::stringstream cells;
        cells << cellsFile.rdbuf();
        if (!ReadDrawing(argv[1], page, windows) || !ReadDrawing(argv[2], page, standIn)) {
            return 1;
        }
        const fidelity::PageComparison result =
            fidelity::ComparePage(windows, standIn, fidelity::ParseCells(cells.str()));
        for (const std::string& fault : result.faults) {
            std::printf("%s: %s\n", page.c_str(), fault.c_str());
        }
        std::printf("%s: %s; %d text boxes within %d pixels\n", page.c_str(),
                    result.faults.empty() ? "Windows and the stand-in agree" : "DISAGREES",
                    result.matchedTextBoxes, result.largestTextShift);
        (result.faults.empty() ? passed : failed)++;
        if (argc == 4 && windows.withoutText.pixels.size() == standIn.withoutText.pixels.size()) {
            WriteDifference(std::string(argv[3]) + "/" + page + "-diff.png", windows.withoutText,
                            standIn.withoutText);
        }
    }
    std::printf("pages: %d passed, %d failed\n", passed, failed);
    return failed ? 1 : 0;
}
