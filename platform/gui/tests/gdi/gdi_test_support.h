// Small fixtures for the GDI tests: a colour bitmap selected into a memory
// DC, and stand-in windows whose screen areas a test sets by hand.
#pragma once

#include <gui/window_paint.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <map>

namespace gdi_test {

// A width x height colour bitmap filled with `fill`, selected into a memory DC.
class MemoryCanvas
{
public:
    MemoryCanvas(int width, int height, COLORREF fill = RGB(0, 0, 0))
    {
        m_dc = CreateCompatibleDC(nullptr);
        m_bitmap = CreateBitmap(width, height, 1, 32, nullptr);
        m_old = SelectObject(m_dc, m_bitmap);
        Fill(fill);
        m_width = width;
        m_height = height;
    }
    ~MemoryCanvas()
    {
        SelectObject(m_dc, m_old);
        DeleteObject(m_bitmap);
        DeleteDC(m_dc);
    }
    MemoryCanvas(const MemoryCanvas&) = delete;
    MemoryCanvas& operator=(const MemoryCanvas&) = delete;

    HDC Dc() const { return m_dc; }
    HBITMAP Bitmap() const { return m_bitmap; }
    COLORREF At(int x, int y) const { return GetPixel(m_dc, x, y); }
    void Fill(COLORREF color)
    {
        HBRUSH brush = CreateSolidBrush(color);
        RECT all{0, 0, 1 << 14, 1 << 14};
        FillRect(m_dc, &all, brush);
        DeleteObject(brush);
    }
    // The box around every pixel that differs from `background`.
    RECT InkBounds(COLORREF background) const
    {
        RECT box{m_width, m_height, 0, 0};
        for (int y = 0; y < m_height; ++y) {
            for (int x = 0; x < m_width; ++x) {
                if (At(x, y) != background) {
                    box.left = std::min<LONG>(box.left, x);
                    box.top = std::min<LONG>(box.top, y);
                    box.right = std::max<LONG>(box.right, x + 1);
                    box.bottom = std::max<LONG>(box.bottom, y + 1);
                }
            }
        }
        return box;
    }

private:
    HDC m_dc = nullptr;
    HBITMAP m_bitmap = nullptr;
    HGDIOBJ m_old = nullptr;
    int m_width = 0;
    int m_height = 0;
};

// A bitmap's record and one of its pixels, read through a memory DC.
inline BITMAP InfoOf(HGDIOBJ bitmap)
{
    BITMAP info{};
    GetObjectW(bitmap, sizeof info, &info);
    return info;
}

inline COLORREF PixelOf(HGDIOBJ bitmap, POINT at)
{
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, bitmap);
    const COLORREF color = GetPixel(dc, at.x, at.y);
    SelectObject(dc, old);
    DeleteDC(dc);
    return color;
}

// Windows that exist only for the drawing side: each handle has an area a
// test sets. The real windowing side's geometry is put back afterwards.
class FakeWindows : public testing::Test
{
protected:
    void SetUp() override
    {
        m_saved = gui::CurrentWindowGeometry();
        Areas().clear();
        gui::SetWindowGeometry({&AreaOf});
    }
    void TearDown() override { gui::SetWindowGeometry(m_saved); }

    // A window whose client area is `client` on the screen, visible in the
    // `visible` parts.
    static HWND AddWindow(int id, RECT client, std::vector<RECT> visible)
    {
        HWND hwnd = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x1000 + id));
        gui::WindowDrawArea area;
        area.exists = true;
        area.origin = {client.left, client.top};
        area.size = {client.right - client.left, client.bottom - client.top};
        area.visible = std::move(visible);
        Areas()[hwnd] = area;
        return hwnd;
    }

private:
    static std::map<HWND, gui::WindowDrawArea>& Areas()
    {
        static std::map<HWND, gui::WindowDrawArea> areas;
        return areas;
    }
    static gui::WindowDrawArea AreaOf(HWND hwnd, bool)
    {
        const auto found = Areas().find(hwnd);
        return found == Areas().end() ? gui::WindowDrawArea{} : found->second;
    }

    gui::WindowGeometry m_saved{};
};

} // namespace gdi_test
