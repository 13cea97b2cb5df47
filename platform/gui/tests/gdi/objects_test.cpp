// What the GDI objects report about themselves, and the end-of-test checks:
// a leaked object, a DC never given back and a selected object deleted each
// fail the test that left them.
#include "gdi_test_support.h"

#include <gui/window_paint.h>
#include <sim/machine.h>
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using testing::ElementsAre;
using testing::HasSubstr;

// The problems the machine check would report, after which the machine is
// reset so that this test itself ends clean.
std::vector<std::string> TakeProblems()
{
    // Copied before the reset, which clears what the check looks at.
    std::vector<std::string> problems = sim::MachineProblems();
    sim::ResetMachine();
    return problems;
}

TEST(GdiObjects, MemoryDcStartsWithAMonochromePixelSoItsCompatibleBitmapsAreMonochrome)
{
    HDC memory = CreateCompatibleDC(nullptr);
    // The DC holds no bitmap but its initial 1 x 1 one, and compatible means like the bitmap
    // selected now. A colour bitmap has to be made from the screen DC, as below.
    HBITMAP mono = CreateCompatibleBitmap(memory, 8, 2);
    HDC screen = gui::CreateWindowDc(nullptr, nullptr);
    HBITMAP colour = CreateCompatibleBitmap(screen, 29, 164);
    HBITMAP empty = CreateCompatibleBitmap(screen, 0, 5);
    BITMAP info{};
    GetObjectW(GetCurrentObject(memory, OBJ_BITMAP), sizeof info, &info);
    EXPECT_EQ(info.bmWidth, 1);
    EXPECT_EQ(info.bmBitsPixel, 1);
    GetObjectW(mono, sizeof info, &info);
    EXPECT_EQ(info.bmBitsPixel, 1);
    // 8 pixels of 1 bit fit in one byte, but rows are rounded up to 2 bytes.
    EXPECT_EQ(info.bmWidthBytes, 2);
    GetObjectW(colour, sizeof info, &info);
    EXPECT_EQ(info.bmWidth, 29);
    EXPECT_EQ(info.bmHeight, 164);
    EXPECT_EQ(info.bmBitsPixel, 32);
    // 29 pixels of 4 bytes each give 116.
    EXPECT_EQ(info.bmWidthBytes, 116);
    GetObjectW(empty, sizeof info, &info);
    EXPECT_EQ(info.bmWidth, 1) << "a zero size gives a 1 x 1 monochrome bitmap";
    EXPECT_EQ(info.bmBitsPixel, 1);
    EXPECT_EQ(GetObjectType(memory), static_cast<DWORD>(OBJ_MEMDC));
    EXPECT_EQ(GetObjectType(colour), static_cast<DWORD>(OBJ_BITMAP));
    for (HGDIOBJ object :
         {static_cast<HGDIOBJ>(mono), static_cast<HGDIOBJ>(colour), static_cast<HGDIOBJ>(empty)}) {
        EXPECT_TRUE(DeleteObject(object));
    }
    // The two DCs end differently: one from CreateWindowDc is released, one from
    // CreateCompatibleDC is deleted. Mixing them up is reported, as the last test shows.
    gui::ReleaseWindowDc(screen);
    DeleteDC(memory);
}

TEST(GdiObjects, SelectObjectGivesThePreviousObjectOfItsKind)
{
    HDC dc = CreateCompatibleDC(nullptr);
    HBRUSH brush = CreateSolidBrush(RGB(1, 2, 3));
    HPEN pen = CreatePen(PS_SOLID, 2, RGB(4, 5, 6));
    // A new DC starts with the stock white brush and black pen, so these come back first.
    EXPECT_EQ(SelectObject(dc, brush), GetStockObject(WHITE_BRUSH));
    EXPECT_EQ(SelectObject(dc, pen), GetStockObject(BLACK_PEN));
    // Returns the brush although a pen was selected in between, because a DC keeps one object of
    // each kind. Putting stock objects back also frees the brush and pen for deletion.
    EXPECT_EQ(SelectObject(dc, GetStockObject(NULL_BRUSH)), brush);
    EXPECT_EQ(SelectObject(dc, GetStockObject(BLACK_PEN)), pen);
    LOGPEN logPen{};
    // The return value is the number of bytes written, so this also proves the structure was
    // filled before its fields are read.
    ASSERT_EQ(GetObjectW(pen, sizeof logPen, &logPen), static_cast<int>(sizeof logPen));
    EXPECT_EQ(logPen.lopnWidth.x, 2);
    EXPECT_EQ(logPen.lopnColor, RGB(4, 5, 6));
    DeleteObject(brush);
    DeleteObject(pen);
    DeleteDC(dc);
}

TEST(GdiObjects, ABitmapIsSelectedIntoOneDcAtATime)
{
    HDC first = CreateCompatibleDC(nullptr);
    HDC second = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = CreateBitmap(2, 2, 1, 32, nullptr);
    HGDIOBJ old = SelectObject(first, bitmap);
    // Refused with null, and noted as a problem that the end of the test collects. The first DC
    // keeps the bitmap.
    EXPECT_EQ(SelectObject(second, bitmap), nullptr);
    SelectObject(first, old);
    EXPECT_NE(SelectObject(second, bitmap), nullptr) << "free again once deselected";
    // The bitmap is still selected here on purpose. Deleting the DC lets go of it, so the
    // DeleteObject that follows succeeds.
    DeleteDC(second);
    EXPECT_TRUE(DeleteObject(bitmap)) << "deleting the DC deselects it";
    DeleteDC(first);
    // Exactly one entry: the refused selection is reported, while deleting a DC with a bitmap in
    // it is not.
    EXPECT_THAT(TakeProblems(), ElementsAre(HasSubstr("already selected into another DC")));
}

TEST(GdiChecks, StockObjectsMayBeDeletedHarmlessly)
{
    // The call reports success but the shared object stays usable, so code that deletes a stock
    // object does no damage to later users.
    EXPECT_TRUE(DeleteObject(GetStockObject(BLACK_BRUSH)));
    EXPECT_TRUE(DeleteObject(GetSysColorBrush(COLOR_BTNFACE)));
    EXPECT_NE(GetObjectType(GetStockObject(BLACK_BRUSH)), 0u) << "still there";
    EXPECT_TRUE(sim::MachineProblems().empty());
}

TEST(GdiChecks, ALeakedBitmapFailsTheTest)
{
    // Both handles are dropped to leave two leaks. The bitmap is 1 bpp because a fresh memory DC
    // is monochrome.
    CreateCompatibleBitmap(CreateCompatibleDC(nullptr), 4, 4);
    const std::vector<std::string> problems = TakeProblems();
    // Stops the test before the two entries are indexed if the count differs. The DC is reported
    // ahead of the bitmap.
    ASSERT_EQ(problems.size(), 2u);
    EXPECT_THAT(problems[0], HasSubstr("memory DC not deleted"));
    EXPECT_THAT(problems[1], HasSubstr("GDI object leaked: bitmap 4 x 4, 1 bpp"));
}

TEST(GdiChecks, DeletingASelectedObjectIsRefusedAndReported)
{
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = CreateBitmap(2, 2, 1, 32, nullptr);
    HFONT font = CreateFontW(-12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, L"Arial");
    SelectObject(dc, bitmap);
    SelectObject(dc, font);
    // The refusal leaves the object alive and selected, and it is recorded even though the caller
    // also sees FALSE.
    EXPECT_FALSE(DeleteObject(bitmap));
    EXPECT_FALSE(DeleteObject(font));
    const std::vector<std::string> problems = TakeProblems();
    // Contains is used instead of an exact list because the DC is never deleted here and so adds a
    // report of its own.
    EXPECT_THAT(problems,
                testing::Contains(HasSubstr("still selected into a DC (refused): bitmap")));
    EXPECT_THAT(problems, testing::Contains(
                              HasSubstr("still selected into a DC (refused): pen, brush or font")));
}

TEST(GdiChecks, AWindowDcNotGivenBackAndADeletedOneAreReported)
{
    gui::CreateWindowDc(nullptr, nullptr);
    EXPECT_THAT(TakeProblems(), ElementsAre(HasSubstr("DC not released")));
    // The reset in TakeProblems has already removed the first DC, so this list holds the wrong
    // deletion alone. The deleted DC is not also reported as unreleased.
    DeleteDC(gui::CreateWindowDc(nullptr, nullptr));
    EXPECT_THAT(TakeProblems(),
                ElementsAre(HasSubstr("DeleteDC of a DC from GetDC or BeginPaint")));
}

} // namespace
