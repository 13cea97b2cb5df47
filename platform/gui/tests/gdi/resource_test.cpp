// Resources compiled from resources/test_resources.rc: bitmaps by number, by
// name and by "#n", strings, and the menu and accelerator tables the
// windowing side builds its objects from.
#include "resources/test_resource.h"

#include <gui/module_resources.h>
#include <sim/resources.h>
#include <windows.h>

#include "case_name.h"

#include <gtest/gtest.h>

namespace {

HINSTANCE Module()
{
    return sim::ResourceModule("test_resources");
}

struct BitmapCase
{
    const char* name;
    LPCWSTR resource;
    LONG width;
    LONG height;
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
    BITMAP info{};
    ASSERT_EQ(GetObjectW(bitmap, sizeof info, &info), static_cast<int>(sizeof info));
    EXPECT_EQ(info.bmWidth, c.width);
    EXPECT_EQ(info.bmHeight, c.height);
    EXPECT_EQ(info.bmBitsPixel, c.bitsPixel);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, bitmap);
    EXPECT_EQ(GetPixel(dc, c.probe.x, c.probe.y), c.color);
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(bitmap);
}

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
    EXPECT_EQ(LoadBitmapW(nullptr, MAKEINTRESOURCEW(IDB_NUMBERED)), nullptr);
    EXPECT_EQ(sim::ResourceModule("no_such_program"), nullptr);
    EXPECT_EQ(LoadImageW(Module(), MAKEINTRESOURCEW(IDI_APP), IMAGE_BITMAP, 0, 0, 0), nullptr)
        << "an icon is not a bitmap";
}

TEST(Resources, LoadImageStretchesABitmapResourceToTheAskedSize)
{
    HANDLE image = LoadImageW(Module(), MAKEINTRESOURCEW(IDB_NUMBERED), IMAGE_BITMAP, 6, 4, 0);
    ASSERT_NE(image, nullptr);
    BITMAP info{};
    GetObjectW(image, sizeof info, &info);
    EXPECT_EQ(info.bmWidth, 6);
    EXPECT_EQ(info.bmHeight, 4);
    DeleteObject(image);
}

TEST(Resources, LoadStringCopiesCutsAndLendsTheText)
{
    wchar_t buffer[64];
    EXPECT_EQ(LoadStringW(Module(), IDS_CLASS, buffer, 64), 14);
    EXPECT_STREQ(buffer, L"q57MZUSB Class");
    EXPECT_EQ(LoadStringW(Module(), IDS_QUOTE, buffer, 64), 12);
    EXPECT_STREQ(buffer, L"Say \"hi\"\tnow");
    EXPECT_EQ(LoadStringW(Module(), IDS_CLASS, buffer, 4), 3);
    EXPECT_STREQ(buffer, L"q57");
    const wchar_t* lent = nullptr;
    EXPECT_EQ(LoadStringW(Module(), IDS_CLASS, reinterpret_cast<LPWSTR>(&lent), 0), 14);
    EXPECT_STREQ(lent, L"q57MZUSB Class");
    EXPECT_EQ(LoadStringW(Module(), 99, buffer, 64), 0);
    EXPECT_STREQ(buffer, L"");
}

TEST(Resources, MenuKeepsItsTreeIdsAndFlags)
{
    const gui::ResourceTemplate* menu =
        gui::FindResourceTemplate(Module(), gui::ResourceType::Menu, MAKEINTRESOURCEW(IDR_MAIN));
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->menuCount, 2u);
    const gui::MenuItemTemplate& file = menu->menu[0];
    EXPECT_STREQ(file.text, L"&File");
    EXPECT_EQ(file.flags, 0x10u) << "MF_POPUP";
    ASSERT_EQ(file.itemCount, 4u);
    EXPECT_STREQ(file.items[0].text, L"Close &Window\tALT-F4");
    EXPECT_EQ(file.items[0].id, 0u);
    EXPECT_EQ(file.items[1].flags, 0x800u) << "MF_SEPARATOR";
    ASSERT_EQ(file.items[2].itemCount, 1u);
    EXPECT_EQ(file.items[2].items[0].id, 40051u);
    EXPECT_EQ(file.items[2].items[0].flags, 0x8u) << "MF_CHECKED";
    EXPECT_EQ(file.items[3].flags, 0x1u) << "MF_GRAYED";
    EXPECT_EQ(menu->menu[1].flags, 0x4010u) << "MF_POPUP | MF_HELP";
}

TEST(Resources, AcceleratorsKeepKeysCommandsAndFlags)
{
    const gui::ResourceTemplate* table = gui::FindResourceTemplate(
        Module(), gui::ResourceType::Accelerators, MAKEINTRESOURCEW(IDR_ACCEL));
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->acceleratorCount, 3u);
    const gui::AcceleratorTemplate* a = table->accelerators;
    EXPECT_EQ(a[0].key, 0x73) << "VK_F4";
    EXPECT_EQ(a[0].command, 40002);
    EXPECT_EQ(a[0].flags, 0x11) << "FVIRTKEY | FALT";
    EXPECT_EQ(a[1].key, 3) << "^C is control character 3";
    EXPECT_EQ(a[1].flags, 0);
    EXPECT_EQ(a[2].key, 'X') << "a virtual key is the upper-case letter";
    EXPECT_EQ(a[2].flags, 0x0B) << "FVIRTKEY | FCONTROL | FNOINVERT";
}

TEST(Resources, IconAndCursorKeepTheirFiles)
{
    const gui::ResourceTemplate* icon =
        gui::FindResourceTemplate(Module(), gui::ResourceType::Icon, MAKEINTRESOURCEW(IDI_APP));
    const gui::ResourceTemplate* cursor =
        gui::FindResourceTemplate(Module(), gui::ResourceType::Cursor, L"HAND");
    ASSERT_NE(icon, nullptr);
    ASSERT_NE(cursor, nullptr);
    EXPECT_EQ(icon->size, 70u);
    EXPECT_EQ(icon->data[2], 1) << "icon directory";
    EXPECT_EQ(cursor->data[2], 2) << "cursor directory";
}

} // namespace
