// One panel window with the kit registered and the panel background set,
// and the helpers the control tests share: pixels, posted messages, input.
#pragma once

#include "controls/Controls.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

struct Posted
{
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

class ControlFixture : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Paints what is pending and reads a pixel of the window's client area.
    static COLORREF Pixel(HWND window, int x, int y);
    static COLORREF BitmapPixel(HBITMAP bitmap, int x, int y);
    // True when the window's rectangle at (x, y) shows the bitmap's rectangle
    // at (sourceX, sourceY), pixel for pixel.
    static bool ShowsBitmap(HWND window, int x, int y, HBITMAP bitmap, int sourceX, int sourceY,
                            int width, int height);
    static std::vector<COLORREF> Snapshot(HWND window);
    static bool HasPendingPaint(HWND window);

    // The notifications posted to the panel since the last call; every other
    // message waiting is dispatched.
    std::vector<Posted> TakePosted();
    void PumpMessages();

    static LPARAM Point(int x, int y) { return MAKELPARAM(x, y); }
    static LPARAM ScreenPoint(HWND window, int x, int y);
    static LPARAM ShortHandle(HWND window)
    {
        return static_cast<LPARAM>(reinterpret_cast<UINT_PTR>(window) & 0xFFFF);
    }
    static LPARAM Handle(HWND window) { return reinterpret_cast<LPARAM>(window); }
    static void Click(HWND window, int x, int y);

    HBITMAP Cached(LPCWSTR name) const { return LoadBitmapCached(m_instance, name); }

    // The "NotFound" message boxes shown since the test began, by text.
    static std::vector<std::wstring> NotFoundBoxes();

    HINSTANCE m_instance = nullptr;
    HWND m_panel = nullptr;
    HBITMAP m_background = nullptr;

private:
    static bool PeekAnyButPaint(MSG& msg);

    std::vector<Posted> m_posted;
};
