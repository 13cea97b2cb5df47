// FillRect and FrameRect with brushes and system colours, clipped to a
// bitmap, to a window's visible client area on the screen and to a paint's
// rectangle; SetPixel and GetPixel at the edges.
#include "gdi_test_support.h"

#include <gui/window_paint.h>
#include <sim/screen.h>
#include <windows.h>

#include <gtest/gtest.h>

namespace {

using gdi_test::FakeWindows;
using gdi_test::MemoryCanvas;

TEST(FillRect, TakesBrushesAndSystemColourIndicesPlusOne)
{
    MemoryCanvas canvas(4, 4, RGB(1, 1, 1));
    RECT left{0, 0, 2, 4};
    RECT right{2, 0, 4, 4};
    HBRUSH brush = CreateSolidBrush(RGB(10, 20, 30));
    EXPECT_TRUE(FillRect(canvas.Dc(), &left, brush));
    // The + 1 keeps system colour 0 from looking like a null brush. Such a value is no object, so
    // there is nothing to delete afterwards.
    EXPECT_TRUE(FillRect(canvas.Dc(), &right, reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1)));
    // (1, 3) and (2, 0) lie in the neighbouring columns where the two rectangles meet, so an
    // overlap or a gap would show.
    EXPECT_EQ(canvas.At(1, 3), RGB(10, 20, 30));
    EXPECT_EQ(canvas.At(2, 0), GetSysColor(COLOR_BTNFACE));
    EXPECT_EQ(GetSysColor(COLOR_WINDOW), RGB(255, 255, 255));
    DeleteObject(brush);
}

TEST(FillRect, LeavesTheRightAndBottomEdgesAndClipsToTheBitmap)
{
    MemoryCanvas canvas(4, 4, RGB(1, 1, 1));
    // After clipping to the 4 x 4 bitmap, columns 0 to 2 and rows 1 to 3 remain.
    RECT rect{-5, 1, 3, 99};
    FillRect(canvas.Dc(), &rect, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    EXPECT_EQ(canvas.At(0, 1), RGB(255, 255, 255));
    EXPECT_EQ(canvas.At(2, 3), RGB(255, 255, 255));
    EXPECT_EQ(canvas.At(3, 1), RGB(1, 1, 1)) << "right edge excluded";
    EXPECT_EQ(canvas.At(0, 0), RGB(1, 1, 1));
    // Column 4 is the first past the bitmap. Reading and writing outside both answer CLR_INVALID.
    EXPECT_EQ(GetPixel(canvas.Dc(), 4, 0), CLR_INVALID);
    EXPECT_EQ(SetPixel(canvas.Dc(), -1, 0, RGB(0, 0, 0)), CLR_INVALID);
}

TEST(FrameRect, DrawsAOnePixelBorder)
{
    MemoryCanvas canvas(5, 5, RGB(1, 1, 1));
    RECT rect{0, 0, 5, 5};
    FrameRect(canvas.Dc(), &rect, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    // The rectangle ends at 5, exclusive, so its right and bottom borders lie in column 4 and row
    // 4.
    EXPECT_EQ(canvas.At(4, 2), RGB(0, 0, 0));
    EXPECT_EQ(canvas.At(2, 4), RGB(0, 0, 0));
    EXPECT_EQ(canvas.At(1, 1), RGB(1, 1, 1));
}

class WindowFill : public FakeWindows
{
};

TEST_F(WindowFill, ReachesOnlyTheVisiblePartOfTheClientArea)
{
    // Client area 40 x 30 at (100, 50); its right 10 columns are covered.
    HWND hwnd = AddWindow(1, {100, 50, 140, 80}, {{100, 50, 130, 80}});
    // Taken before the fill, at a point far from the window, as the colour untouched pixels must
    // still have.
    const COLORREF desktop = sim::ReadScreenPixel(0, 0);
    HDC dc = gui::CreateWindowDc(hwnd, nullptr);
    ASSERT_NE(dc, nullptr);
    // In client coordinates and larger than the window on all sides, so the limits found below
    // come from the DC's clipping.
    RECT all{-10, -10, 100, 100};
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    gui::ReleaseWindowDc(dc);

    EXPECT_EQ(sim::ReadScreenPixel(100, 50), RGB(255, 255, 255));
    // The last visible pixel: the area ends at 130 and 80, both exclusive.
    EXPECT_EQ(sim::ReadScreenPixel(129, 79), RGB(255, 255, 255));
    EXPECT_EQ(sim::ReadScreenPixel(130, 60), desktop) << "covered part";
    EXPECT_EQ(sim::ReadScreenPixel(99, 60), desktop) << "left of the client area";
    EXPECT_EQ(sim::ReadScreenPixel(110, 80), desktop) << "below the client area";
    EXPECT_EQ(sim::ReadPixel(hwnd, 0, 0), RGB(255, 255, 255));
    // Client x 35 is screen x 135. That is inside the client area, which reaches 140, but in the
    // covered columns from 130 on.
    EXPECT_EQ(sim::ReadPixel(hwnd, 35, 5), CLR_INVALID) << "not visible there";
}

TEST_F(WindowFill, PaintDcIsClippedToThePaintRectangle)
{
    HWND hwnd = AddWindow(2, {10, 10, 30, 30}, {{10, 10, 30, 30}});
    // Given in client coordinates: with the window at (10, 10) it is 15 to 19 on the screen in
    // both directions.
    const RECT paint{5, 5, 10, 10};
    HDC dc = gui::CreateWindowDc(hwnd, &paint);
    RECT all{0, 0, 20, 20};
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    // Drawn over the black fill, so the white pixels below show that the erase took effect. Both
    // calls ask for the whole client area and are held to the paint rectangle.
    gui::EraseBackground(dc, reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1), all);
    gui::ReleaseWindowDc(dc);
    EXPECT_EQ(sim::ReadPixel(hwnd, 5, 5), RGB(255, 255, 255));
    EXPECT_EQ(sim::ReadPixel(hwnd, 9, 9), RGB(255, 255, 255));
    // The first pixel past the paint rectangle must still show the desktop, neither black nor
    // white.
    EXPECT_EQ(sim::ReadPixel(hwnd, 10, 10), sim::ReadScreenPixel(0, 0)) << "outside the paint";
}

TEST_F(WindowFill, AHiddenWindowDrawsNothingAndAScreenDcDrawsAnywhere)
{
    // An empty list of visible parts stands for a hidden window. It still gets a DC, but no pixel
    // can be set through it.
    HWND hidden = AddWindow(3, {0, 0, 10, 10}, {});
    HDC dc = gui::CreateWindowDc(hidden, nullptr);
    EXPECT_EQ(SetPixel(dc, 1, 1, RGB(9, 9, 9)), CLR_INVALID);
    gui::ReleaseWindowDc(dc);
    // A null window gives a DC for the whole screen, where coordinates are screen coordinates.
    HDC screen = gui::CreateWindowDc(nullptr, nullptr);
    EXPECT_EQ(SetPixel(screen, 1279, 799, RGB(9, 9, 9)), RGB(9, 9, 9));
    gui::ReleaseWindowDc(screen);
    EXPECT_EQ(sim::ReadScreenPixel(1279, 799), RGB(9, 9, 9));
    EXPECT_EQ(sim::ReadScreenPixel(1280, 0), CLR_INVALID);
}

TEST(Screen, SizeIsSetByTheTestAndBackAfterReset)
{
    // Expects the starting size, so a size set by an earlier test must have been undone by now.
    EXPECT_EQ(sim::ScreenSize().cx, 1280);
    EXPECT_EQ(sim::ScreenSize().cy, 800);
    sim::SetScreenSize(640, 480);
    EXPECT_EQ(gui::ScreenSize().cx, 640);
    // The resized screen starts in the desktop colour up to its new last pixel.
    EXPECT_EQ(sim::ReadScreenPixel(639, 479), GetSysColor(COLOR_DESKTOP));
    EXPECT_EQ(sim::ReadScreenPixel(640, 0), CLR_INVALID);
}

} // namespace
