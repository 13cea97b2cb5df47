/*
 * Each test gets a fresh visible panel with the controls registered and a background bitmap set,
 * and loses them again afterwards. The pixel helpers that take a window first force its pending
 * paint, then read the screen with GetPixel. Input goes to a control as sent messages, while what
 * the control posts to the panel waits in the thread's queue until PumpMessages moves it into
 * m_posted and TakePosted hands it over. WM_PAINT is left in the queue, so a test can still ask
 * whether something was invalidated.
 */
#include "controls/tests/ControlFixture.h"

#include <sim/message_box.h>
#include <sim/resources.h>

namespace {

constexpr WCHAR PANEL_CLASS[] = L"ControlTestPanel";

} // namespace

void ControlFixture::SetUp()
{
    m_instance = sim::ResourceModule("controls_test");
    ASSERT_NE(m_instance, nullptr);
    RegisterCustomControls(m_instance);
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = m_instance;
    wc.lpszClassName = PANEL_CLASS;
    ASSERT_NE(RegisterClassExW(&wc), 0);
    m_panel = CreateWindowExW(0, PANEL_CLASS, L"panel", WS_OVERLAPPEDWINDOW, 40, 30, 1300, 420,
                              nullptr, nullptr, m_instance, nullptr);
    ASSERT_NE(m_panel, nullptr);
    m_background = Cached(L"IDB_BAK_REV_A");
    ASSERT_NE(m_background, nullptr);
    SetControlBackground(m_background);
    ShowWindow(m_panel, SW_SHOWNORMAL);
    SetForegroundWindow(m_panel);
    // Throws away whatever the creation and activation of the panel left behind, so a test counts
    // only its own notifications.
    TakePosted();
}

void ControlFixture::TearDown()
{
    // TearDown also runs when an assertion in SetUp failed, and then the panel may still be null.
    if (IsWindow(m_panel)) {
        DestroyWindow(m_panel);
    }
    // A class cannot be unregistered while a window of it exists, so the panel goes first and
    // takes its child controls with it.
    UnregisterClassW(PANEL_CLASS, m_instance);
    UnregisterCustomControls();
    SetControlBackground(nullptr);
    // The wheel step outlives the window, so a test that changed it would otherwise affect the
    // next one.
    SetControlWheelStep(8);
}

COLORREF ControlFixture::Pixel(HWND window, int x, int y)
{
    UpdateWindow(window);
    HDC dc = GetDC(window);
    const COLORREF color = GetPixel(dc, x, y);
    ReleaseDC(window, dc);
    return color;
}

COLORREF ControlFixture::BitmapPixel(HBITMAP bitmap, int x, int y)
{
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ previous = SelectObject(dc, bitmap);
    const COLORREF color = GetPixel(dc, x, y);
    // A bitmap can be selected into only one memory DC at a time, so it is released here before
    // anyone else needs it.
    SelectObject(dc, previous);
    DeleteDC(dc);
    return color;
}

bool ControlFixture::ShowsBitmap(HWND window, int x, int y, HBITMAP bitmap, int sourceX,
                                 int sourceY, int width, int height)
{
    UpdateWindow(window);
    HDC windowDc = GetDC(window);
    HDC bitmapDc = CreateCompatibleDC(windowDc);
    HGDIOBJ previous = SelectObject(bitmapDc, bitmap);
    bool same = true;
    for (int row = 0; row < height && same; ++row) {
        for (int column = 0; column < width && same; ++column) {
            same = GetPixel(windowDc, x + column, y + row) ==
                   GetPixel(bitmapDc, sourceX + column, sourceY + row);
        }
    }
    SelectObject(bitmapDc, previous);
    DeleteDC(bitmapDc);
    ReleaseDC(window, windowDc);
    return same;
}

std::vector<COLORREF> ControlFixture::Snapshot(HWND window)
{
    UpdateWindow(window);
    RECT client = {};
    GetClientRect(window, &client);
    std::vector<COLORREF> pixels;
    HDC dc = GetDC(window);
    // Pixels are stored row by row: (x, y) is at index y * client.right + x.
    for (int y = 0; y < client.bottom; ++y) {
        for (int x = 0; x < client.right; ++x) {
            pixels.push_back(GetPixel(dc, x, y));
        }
    }
    ReleaseDC(window, dc);
    return pixels;
}

bool ControlFixture::HasPendingPaint(HWND window)
{
    return GetUpdateRect(window, nullptr, FALSE) != FALSE;
}

std::vector<Posted> ControlFixture::TakePosted()
{
    PumpMessages();
    std::vector<Posted> posted;
    // The swap leaves m_posted empty, so each notification is returned once.
    posted.swap(m_posted);
    return posted;
}

// WM_PAINT stays pending: the tests paint with UpdateWindow when they look,
// and some check that nothing was invalidated.
bool ControlFixture::PeekAnyButPaint(MSG& msg)
{
    // The notifications that PumpMessages keeps all lie above WM_PAINT, so the second range
    // returns them in the order they were posted.
    return PeekMessageW(&msg, nullptr, 0, WM_PAINT - 1, PM_REMOVE) ||
           PeekMessageW(&msg, nullptr, WM_PAINT + 1, 0xFFFFFFFF, PM_REMOVE);
}

void ControlFixture::PumpMessages()
{
    MSG msg;
    while (PeekAnyButPaint(msg)) {
        const bool notification = msg.message == WM_COMMAND || msg.message == WM_VSCROLL ||
                                  msg.message == WM_HSCROLL || msg.message == WM_LBUTTONDBLCLK;
        if (msg.hwnd == m_panel && notification) {
            m_posted.push_back({msg.message, msg.wParam, msg.lParam});
            continue;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

LPARAM ControlFixture::ScreenPoint(HWND window, int x, int y)
{
    POINT point = {x, y};
    ClientToScreen(window, &point);
    return MAKELPARAM(point.x, point.y);
}

void ControlFixture::Click(HWND window, int x, int y)
{
    SendMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, Point(x, y));
    SendMessageW(window, WM_LBUTTONUP, 0, Point(x, y));
}

std::vector<std::wstring> ControlFixture::NotFoundBoxes()
{
    std::vector<std::wstring> texts;
    for (const sim::ShownMessageBox& box : sim::ShownMessageBoxes()) {
        // Reading does not empty the list: a second call returns the earlier boxes again.
        EXPECT_EQ(box.caption, L"NotFound");
        EXPECT_EQ(box.owner, nullptr);
        EXPECT_EQ(box.type, static_cast<UINT>(MB_OK));
        texts.push_back(box.text);
    }
    return texts;
}
