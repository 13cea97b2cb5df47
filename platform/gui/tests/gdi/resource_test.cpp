// Resources compiled from resources/test_resources.rc: bitmaps by number, by
// name and by "#n", strings, and the menu and accelerator tables the
// windowing side builds its objects from.
#include "gdi_test_support.h"
#include "resources/test_resource.h"

#include <gui/module_resources.h>
#include <sim/resources.h>
#include <windows.h>

#include "case_name.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <vector>

namespace {

// Looks up resources of the compiled test module and compares them with values written out by
// hand. Bitmaps are loaded through the public calls and checked by size, depth and one pixel.
// Other kinds are read as raw bytes through FindResourceBytes, turned into 16-bit words and
// compared with an expected list, which Text and Join assemble from numbers and strings. The
// module is found by name, and an unknown name gives null.
HINSTANCE Module()
{
    return sim::ResourceModule("test_resources");
}

struct BitmapCase
{
    const char* name;
    // Either a pointer to a name or a number packed into the pointer by MAKEINTRESOURCEW, so it
    // must not be read as text without knowing which.
    LPCWSTR resource;
    LONG width;
    LONG height;
    // The depth of the loaded bitmap: 32 for the colour cases, even the paletted one, and 1 for
    // black and white.
    WORD bitsPixel;
    POINT probe;
    COLORREF color;
};

Q57_PRINT_CASE_AS_NAME(BitmapCase)

class LoadBitmapFromResources : public testing::TestWithParam<BitmapCase>
{
};

TEST_P(LoadBitmapFromResources, GivesTheBitmapWithItsSizeAndPixels)
{
    const BitmapCase& c = GetParam();
    HBITMAP bitmap = LoadBitmapW(Module(), c.resource);
    ASSERT_NE(bitmap, nullptr);
    const BITMAP info = gdi_test::InfoOf(bitmap);
    EXPECT_EQ(info.bmWidth, c.width);
    EXPECT_EQ(info.bmHeight, c.height);
    EXPECT_EQ(info.bmBitsPixel, c.bitsPixel);
    EXPECT_EQ(gdi_test::PixelOf(bitmap, c.probe), c.color);
    DeleteObject(bitmap);
}

// The text "#201" is taken as the number 201, not as a name, and names match without regard to
// case.
INSTANTIATE_TEST_SUITE_P(
    Resources, LoadBitmapFromResources,
    testing::Values(
        BitmapCase{"ByNumber", MAKEINTRESOURCEW(IDB_NUMBERED), 3, 2, 32, {2, 0}, RGB(0, 0, 255)},
        BitmapCase{"ByNumberText", L"#201", 3, 2, 32, {2, 1}, RGB(1, 2, 3)},
        BitmapCase{
            "ByNameOfAnUndefinedIdentifier", L"IDB_PALETTED", 5, 4, 32, {0, 3}, RGB(0, 128, 255)},
        BitmapCase{"ByNameInOtherCase", L"idb_paletted", 5, 4, 32, {1, 0}, RGB(200, 100, 50)},
        BitmapCase{"ByQuotedName", L"QUOTED_NAME", 2, 3, 32, {1, 2}, RGB(10, 20, 30)},
        BitmapCase{"BlackAndWhiteAsMonochrome", L"IDB_MONO", 9, 2, 1, {8, 0}, RGB(255, 255, 255)}),
    sim::CaseName());

TEST(Resources, UnknownNamesNumbersAndModulesGiveNull)
{
    EXPECT_EQ(LoadBitmapW(Module(), L"IDB_NUMBERED"), nullptr) << "a #defined name is a number";
    EXPECT_EQ(LoadBitmapW(Module(), MAKEINTRESOURCEW(999)), nullptr);
    // A null module holds no resources of the test program, so the number that works above finds
    // nothing here.
    EXPECT_EQ(LoadBitmapW(nullptr, MAKEINTRESOURCEW(IDB_NUMBERED)), nullptr);
    EXPECT_EQ(sim::ResourceModule("no_such_program"), nullptr);
    EXPECT_EQ(LoadImageW(Module(), MAKEINTRESOURCEW(IDI_APP), IMAGE_BITMAP, 0, 0, 0), nullptr)
        << "an icon is not a bitmap";
}

TEST(Resources, LoadImageStretchesABitmapResourceToTheAskedSize)
{
    // Twice the stored 3 x 2 in both directions. The bitmap tests above get the stored size
    // because they ask for none.
    HANDLE image = LoadImageW(Module(), MAKEINTRESOURCEW(IDB_NUMBERED), IMAGE_BITMAP, 6, 4, 0);
    ASSERT_NE(image, nullptr);
    const BITMAP info = gdi_test::InfoOf(image);
    EXPECT_EQ(info.bmWidth, 6);
    EXPECT_EQ(info.bmHeight, 4);
    DeleteObject(image);
}

// The bytes the windowing side's LoadMenuW, LoadStringW, LoadAcceleratorsW,
// LoadIconW and LoadCursorW read, in the layouts of a PE resource section.
std::vector<unsigned> Words(LPCWSTR type, LPCWSTR name)
{
    gui::ResourceBytes bytes{};
    if (!gui::FindResourceBytes(Module(), type, name, &bytes)) {
        // A resource that is not found looks like an empty one, which lets a test check for
        // absence with empty().
        return {};
    }
    std::vector<unsigned> words;
    // Stops before a last odd byte, so the pair read in the loop stays inside the resource.
    for (size_t i = 0; i + 1 < bytes.size; i += 2) {
        // The low byte comes first: 0x73, 0x9C becomes 0x9C73, which is 40051.
        words.push_back(bytes.data[i] | (bytes.data[i + 1] << 8));
    }
    return words;
}

// Takes one unit per wchar_t, which equals the stored UTF-16 for the plain characters used here,
// whatever the size of wchar_t. Menu texts end in a zero, while strings in a string block carry a
// count instead and need none.
std::vector<unsigned> Text(const wchar_t* text, bool terminated)
{
    std::vector<unsigned> units(text, text + std::wcslen(text));
    if (terminated) {
        units.push_back(0);
    }
    return units;
}

template <typename... Parts> std::vector<unsigned> Join(Parts... parts)
{
    // The fold over the comma operator below appends the parts from left to right, so the list
    // keeps the order of the arguments.
    std::vector<unsigned> all;
    (all.insert(all.end(), parts.begin(), parts.end()), ...);
    return all;
}

TEST(ResourceBytes, StringBlockHoldsSixteenCountedStrings)
{
    // Block 1 holds strings 0 to 15: 2 "q57MZUSB Class" and 7, the others empty.
    const std::vector<unsigned> expected =
        Join(std::vector<unsigned>{0, 0, 14}, Text(L"q57MZUSB Class", false),
             std::vector<unsigned>{0, 0, 0, 0, 12}, Text(L"Say \"hi\"\tnow", false),
             std::vector<unsigned>(8, 0));
    // A string's block is its number / 16 + 1. Strings 0 and 1 are two zero counts, 14 is the
    // length of string 2, four zeros are strings 3 to 6, 12 is the length of string 7, and the
    // last eight zeros are strings 8 to 15.
    EXPECT_EQ(Words(RT_STRING, MAKEINTRESOURCEW(1)), expected);
    EXPECT_TRUE(Words(RT_STRING, MAKEINTRESOURCEW(2)).empty()) << "no strings 16 to 31";
}

TEST(ResourceBytes, MenuIsAMenuTemplateWithEndFlags)
{
    // After two header words, an item is flags, number and text, while a popup has flags and text
    // but no number. The bit 0x80 closes a level: 0x88 ends Preset, 0x81 ends File, and 0x4090 is
    // the last top-level entry, whose own single item is 0x80.
    const std::vector<unsigned> expected =
        Join(std::vector<unsigned>{0, 0, 0x10}, Text(L"&File", true),              // header, popup
             std::vector<unsigned>{0x00, 0}, Text(L"Close &Window\tALT-F4", true), // item, id 0
             std::vector<unsigned>{0x800, 0, 0},                                   // separator
             std::vector<unsigned>{0x10}, Text(L"Preset", true),                   // popup
             std::vector<unsigned>{0x88, 40051}, Text(L"Save", true),              // checked, last
             std::vector<unsigned>{0x81, 40002}, Text(L"E&xit", true),             // grayed, last
             std::vector<unsigned>{0x4090}, Text(L"Virelo", true), // help popup, last
             std::vector<unsigned>{0x80, 40007}, Text(L"Virelo", true));
    EXPECT_EQ(Words(RT_MENU, MAKEINTRESOURCEW(IDR_MAIN)), expected);
}

TEST(ResourceBytes, AcceleratorsAreEightByteEntriesWithTheLastMarked)
{
    // Four words per entry: flags, key, command and padding. 0x11 is a virtual key with Alt, and
    // 0x73 is F4. The second entry is the character code 3, which is Ctrl+C. In 0x8B, 0x80 marks
    // the last entry, and the rest is Ctrl, no menu highlight and virtual key.
    const std::vector<unsigned> expected{0x11, 0x73, 40002, 0, 0x00, 3, 40051, 0, 0x8B, 'X', 0, 0};
    EXPECT_EQ(Words(RT_ACCELERATOR, MAKEINTRESOURCEW(IDR_ACCEL)), expected);
}

TEST(ResourceBytes, IconAndCursorGroupsNameTheirImages)
{
    // Group icon: type 1, one 1 x 1 image of 32 bits, 48 bytes, image 1.
    EXPECT_EQ(Words(RT_GROUP_ICON, MAKEINTRESOURCEW(IDI_APP)),
              (std::vector<unsigned>{0, 1, 1, 0x0101, 0x0000, 1, 32, 48, 0, 1}));
    // 48 bytes are 24 words: a 40-byte header, 4 bytes for the one pixel and 4 for its padded mask
    // row.
    EXPECT_EQ(Words(RT_ICON, MAKEINTRESOURCEW(1)).size(), 24u);
    // Group cursor: width 1, height 2 (image and mask), 52 bytes with the hot spot.
    EXPECT_EQ(Words(RT_GROUP_CURSOR, L"hand"),
              (std::vector<unsigned>{0, 2, 1, 1, 2, 1, 32, 52, 0, 1}));
    const std::vector<unsigned> cursor = Words(RT_CURSOR, MAKEINTRESOURCEW(1));
    // 52 bytes, 4 more than the icon image: the hot spot's x and y take the first two words. The
    // size is asserted before word 2 is read.
    ASSERT_EQ(cursor.size(), 26u);
    EXPECT_EQ(cursor[2], 40u) << "the image's DIB header follows the hot spot";
}

TEST(ResourceBytes, BitmapIsThePackedDibAndUnknownResourcesAreNotFound)
{
    gui::ResourceBytes bytes{};
    ASSERT_TRUE(
        gui::FindResourceBytes(Module(), RT_BITMAP, MAKEINTRESOURCEW(IDB_NUMBERED), &bytes));
    // A 40-byte header plus two rows of 9 bytes padded to 12.
    EXPECT_EQ(bytes.size, 64u) << "78-byte file less its 14-byte header";
    // The low byte of the header's own size, which shows that the data starts at the DIB header.
    EXPECT_EQ(bytes.data[0], 40);
    // The three refusals differ in one respect each: an unused number, a null module and a type
    // the module does not contain.
    EXPECT_FALSE(gui::FindResourceBytes(Module(), RT_MENU, MAKEINTRESOURCEW(1), &bytes));
    EXPECT_FALSE(gui::FindResourceBytes(nullptr, RT_MENU, MAKEINTRESOURCEW(IDR_MAIN), &bytes));
    EXPECT_FALSE(gui::FindResourceBytes(Module(), RT_DIALOG, MAKEINTRESOURCEW(1), &bytes));
}

} // namespace
