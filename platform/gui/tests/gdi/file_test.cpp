// LoadImageW with LR_LOADFROMFILE on BMP files of 1, 8, 24 and 32 bits, a
// bad file, and the screen saved as PNG and read back with libpng.
#include "gdi_test_support.h"

#include <gui/window_paint.h>
#include <sim/screen.h>
#include <windows.h>

#include "case_name.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

using gdi_test::FakeWindows;

std::wstring Wide(const std::string& text)
{
    return std::wstring(text.begin(), text.end());
}

std::string ResourceFile(const char* name)
{
    return std::string(Q57_GDI_TEST_RESOURCES) + "/" + name;
}

struct FileCase
{
    const char* name;
    const char* file;
    LONG width;
    LONG height;
    // Read with GetPixel, so y counts from the top row of the picture.
    POINT probe;
    COLORREF color;
};

Q57_PRINT_CASE_AS_NAME(FileCase)

class LoadImageFromFile : public testing::TestWithParam<FileCase>
{
};

TEST_P(LoadImageFromFile, ReadsTheSizeAndPixels)
{
    const FileCase& c = GetParam();
    const std::wstring path = Wide(ResourceFile(c.file));
    // A width and height of 0 without LR_DEFAULTSIZE keep the file's own size, which the checks
    // below depend on.
    HANDLE image = LoadImageW(nullptr, path.c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(gdi_test::InfoOf(image).bmWidth, c.width);
    EXPECT_EQ(gdi_test::InfoOf(image).bmHeight, c.height);
    EXPECT_EQ(gdi_test::PixelOf(image, c.probe), c.color);
    DeleteObject(image);
}

// BMP pads its rows to 4 bytes, and these widths make that count: 3 pixels of 24 bits take 9 bytes
// and are stored as 12, 5 of 8 bits are stored as 8, and 9 of 1 bit need 2 bytes, stored as 4.
INSTANTIATE_TEST_SUITE_P(
    LoadImageW, LoadImageFromFile,
    testing::Values(FileCase{"TwentyFourBits", "rgb24.bmp", 3, 2, {0, 0}, RGB(255, 0, 0)},
                    FileCase{"ThirtyTwoBits", "rgb32.bmp", 2, 3, {0, 1}, RGB(0, 0, 255)},
                    FileCase{"EightBitsPaletted", "pal8.bmp", 5, 4, {4, 0}, RGB(0, 0, 0)},
                    FileCase{"OneBit", "mono1.bmp", 9, 2, {1, 0}, RGB(0, 0, 0)}),
    sim::CaseName());

TEST(LoadImageW, RefusesMissingAndDamagedFiles)
{
    EXPECT_EQ(LoadImageW(nullptr, L"/no/such/file.bmp", IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE),
              nullptr);
    const std::string path = testing::TempDir() + "truncated.bmp";
    std::ifstream in(ResourceFile("rgb24.bmp"), std::ios::binary);
    // The extra parentheses around the first iterator keep the line from being parsed as a
    // function declaration.
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // With a 14-byte file header and a 40-byte info header, 60 bytes leave 6 for the pixels, where
    // 3 x 2 at 24 bits needs 24. The temporary stream closes at the end of the statement, so the
    // file is complete before it is loaded.
    std::ofstream(path, std::ios::binary).write(bytes.data(), 60); // pixels cut off
    EXPECT_EQ(LoadImageW(nullptr, Wide(path).c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE),
              nullptr);
    std::remove(path.c_str());
}

struct Png
{
    // Stays 0 when reading fails, so a caller's size check also catches an unreadable file.
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    std::vector<png_byte> rgb;
};

Png ReadPng(const std::string& path)
{
    Png png;
    png_image image{};
    // libpng wants the structure zeroed and the version set before the first call.
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        return png;
    }
    // The format must be chosen before PNG_IMAGE_SIZE, which computes the buffer size from it: 3
    // bytes per pixel here.
    image.format = PNG_FORMAT_RGB;
    png.rgb.resize(PNG_IMAGE_SIZE(image));
    // A row stride of 0 means rows packed without gaps, which the index sums in the test rely on.
    if (png_image_finish_read(&image, nullptr, png.rgb.data(), 0, nullptr)) {
        png.width = image.width;
        png.height = image.height;
    }
    png_image_free(&image);
    return png;
}

class PngFile : public FakeWindows
{
};

TEST_F(PngFile, ScreenAndWindowRoundTripThroughLibpng)
{
    sim::SetScreenSize(64, 48);
    // A client area of 4 x 3 pixels at (10, 20), all of it visible.
    HWND hwnd = AddWindow(1, {10, 20, 14, 23}, {{10, 20, 14, 23}});
    HDC dc = gui::CreateWindowDc(hwnd, nullptr);
    SetPixel(dc, 0, 0, RGB(1, 2, 3));
    SetPixel(dc, 3, 2, RGB(250, 128, 7));
    gui::ReleaseWindowDc(dc);

    const std::string screenPath = testing::TempDir() + "screen.png";
    const std::string windowPath = testing::TempDir() + "window.png";
    ASSERT_TRUE(sim::SaveScreenPng(screenPath));
    ASSERT_TRUE(sim::SaveWindowPng(hwnd, windowPath));
    const Png screen = ReadPng(screenPath);
    const Png window = ReadPng(windowPath);
    ASSERT_EQ(screen.width, 64u);
    ASSERT_EQ(screen.height, 48u);
    // Client pixel (0, 0) lies at screen (10, 20): 20 full rows of 64 plus 10 is pixel 1290, so
    // its red byte is at 3870.
    const size_t at = (20 * 64 + 10) * 3;
    EXPECT_EQ(screen.rgb[at], 1);
    EXPECT_EQ(screen.rgb[at + 1], 2);
    EXPECT_EQ(screen.rgb[at + 2], 3);
    ASSERT_EQ(window.width, 4u);
    ASSERT_EQ(window.height, 3u);
    // Client pixel (3, 2) is the last of 12, so its bytes start at 33 of 36.
    const size_t last = (2 * 4 + 3) * 3;
    EXPECT_EQ(window.rgb[last], 250);
    EXPECT_EQ(window.rgb[last + 1], 128);
    EXPECT_EQ(window.rgb[last + 2], 7);
    EXPECT_FALSE(sim::SaveWindowPng(reinterpret_cast<HWND>(0x99), windowPath)) << "no such window";
    EXPECT_FALSE(sim::SaveScreenPng("/no/such/dir/screen.png"));
    std::remove(screenPath.c_str());
    std::remove(windowPath.c_str());
}

} // namespace
