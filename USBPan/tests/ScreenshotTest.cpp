// The main window as the screen shows it, against the reviewed picture kept
// beside this test (main-window.png). With Q57_UPDATE_SCREENSHOT set, the
// test writes the picture it took there instead, for review.
#include "USBPan/tests/PanelFixture.h"

#include "USBPan/MainWindow.h"

#include "tools/control-gallery/PngWriter.h"
#include "tools/control-gallery/WindowCapture.h"

#include <png.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

bool ReadPng(const std::string& path, int* width, int* height, std::vector<uint32_t>* pixels)
{
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        return false;
    }
    image.format = PNG_FORMAT_RGB;
    std::vector<png_byte> rgb(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) {
        png_image_free(&image);
        return false;
    }
    *width = static_cast<int>(image.width);
    *height = static_cast<int>(image.height);
    pixels->clear();
    for (size_t i = 0; i + 2 < rgb.size(); i += 3) {
        pixels->push_back(uint32_t{rgb[i]} << 16 | uint32_t{rgb[i + 1]} << 8 | rgb[i + 2]);
    }
    return true;
}

using ScreenshotTest = PanelFixture;

TEST_F(ScreenshotTest, TheMainWindowLooksAsReviewed)
{
    PlugIn();
    StartPanel();
    Post(WM_SHOWPANEL, 0, SHOWPANEL_LPARAM);
    RunFor(std::chrono::milliseconds(100));

    CWindowPixels shown;
    ASSERT_TRUE(CaptureClientArea(m_window, shown));
    const std::string reference = std::string(Q57_PANEL_TEST_DIR) + "/main-window.png";
    if (std::getenv("Q57_UPDATE_SCREENSHOT")) {
        ASSERT_TRUE(WritePng(reference, shown.m_width, shown.m_height, shown.m_pixels));
        GTEST_SKIP() << "wrote " << reference;
    }
    int width = 0;
    int height = 0;
    std::vector<uint32_t> expected;
    ASSERT_TRUE(ReadPng(reference, &width, &height, &expected)) << reference;
    const std::string taken = ::testing::TempDir() + "main-window-taken.png";
    const bool same =
        width == shown.m_width && height == shown.m_height && expected == shown.m_pixels;
    if (!same) {
        WritePng(taken, shown.m_width, shown.m_height, shown.m_pixels);
    }
    EXPECT_TRUE(same) << "the window differs from " << reference << "; it is saved as " << taken;
}

} // namespace
