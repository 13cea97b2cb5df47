// The level read-out as the panel creates it: 40 x 14, text 0x000000 on
// 0xDBDBDB while checked, 0xDBDBDB on 0x000000 otherwise, text "Mute".
#include "controls/tests/ControlFixture.h"

#include <string>

namespace {

// Checks the colours, text placing, length limit and click message of the text button. Create
// fixes the colours, so buttons made with it differ only in id, place, size and text and can be
// compared by snapshot. InkOf looks for pixels of one exact colour, while Reference draws the
// expected picture with plain GDI calls, independent of the control's own painting.
constexpr int BUTTON_ID = 0x640;
constexpr COLORREF GREY = 0xDBDBDB;
constexpr COLORREF BLACK = 0x000000;

class TextBtnTest : public ControlFixture
{
protected:
    void SetUp() override
    {
        ControlFixture::SetUp();
        m_button = Create(BUTTON_ID, 149, 231, 40, 14, L"Mute");
        ASSERT_NE(m_button, nullptr);
    }

    HWND Create(int id, int x, int y, int width, int height, LPCWSTR text)
    {
        // The colours go in as two pairs, text then fill: first the checked state, then the normal
        // one.
        return CreateTextBtn(m_instance, m_panel, id, x, y, width, height, BLACK, GREY, GREY, BLACK,
                             text);
    }

    // Counts the matching pixels and holds their extent. The start values lie outside any client
    // area so that min and max replace them at the first hit; with a count of 0 the edges mean
    // nothing.
    struct Ink
    {
        int count = 0;
        int left = 1 << 30;
        int right = -1;
        int top = 1 << 30;
    };

    // The pixels of the text colour, over the fill.
    static Ink InkOf(HWND button, COLORREF color)
    {
        Ink ink;
        RECT client = {};
        GetClientRect(button, &client);
        // Any pending paint has to run first, or GetPixel would read what was there before.
        UpdateWindow(button);
        HDC dc = GetDC(button);
        for (int y = 0; y < client.bottom; ++y) {
            for (int x = 0; x < client.right; ++x) {
                if (GetPixel(dc, x, y) != color) {
                    continue;
                }
                ++ink.count;
                ink.left = std::min(ink.left, x);
                ink.right = std::max(ink.right, x);
                ink.top = std::min(ink.top, y);
            }
        }
        ReleaseDC(button, dc);
        return ink;
    }

    // The text drawn on black as TextOutW draws it at (x, y), top centre.
    static std::vector<COLORREF> Reference(int width, int height, LPCWSTR text, int x, int y)
    {
        HDC screen = GetDC(nullptr);
        HDC dc = CreateCompatibleDC(screen);
        // Made from the screen DC on purpose: a fresh memory DC holds a monochrome bitmap, and a
        // bitmap compatible with it would lose the colours.
        HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
        HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
        const RECT all = {0, 0, width, height};
        FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
        HGDIOBJ oldFont = SelectObject(dc, g_ControlFont);
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, GREY);
        // With TA_CENTER the x given to TextOutW is the middle of the text, not its left edge.
        SetTextAlign(dc, TA_CENTER | TA_TOP);
        TextOutW(dc, x, y, text, static_cast<int>(wcslen(text)));
        std::vector<COLORREF> pixels;
        // Row by row from the top, the order in which Snapshot has to deliver its pixels for the
        // two vectors to be comparable.
        for (int row = 0; row < height; ++row) {
            for (int column = 0; column < width; ++column) {
                pixels.push_back(GetPixel(dc, column, row));
            }
        }
        // The old objects go back before the deletes, since a bitmap still selected into a DC
        // cannot be deleted. The font is shared by the controls and is only deselected.
        SelectObject(dc, oldFont);
        SelectObject(dc, oldBitmap);
        DeleteObject(bitmap);
        DeleteDC(dc);
        ReleaseDC(nullptr, screen);
        return pixels;
    }

    HWND m_button = nullptr;
};

TEST_F(TextBtnTest, NormalStateIsGreyTextOnBlackCentredBelowTheTop)
{
    EXPECT_EQ(Pixel(m_button, 0, 0), BLACK);
    EXPECT_EQ(Pixel(m_button, 39, 13), BLACK);
    const Ink ink = InkOf(m_button, GREY);
    ASSERT_GT(ink.count, 0);
    EXPECT_GE(ink.top, 1);
    // The kit's font, centred on the reference point (40 / 2, (14 - 10) / 4).
    EXPECT_EQ(Snapshot(m_button), Reference(40, 14, L"Mute", 20, 1));
}

TEST_F(TextBtnTest, CheckedStateIsBlackTextOnGrey)
{
    SendSetCheck(m_button, 1);
    EXPECT_EQ(Pixel(m_button, 0, 0), GREY);
    EXPECT_GT(InkOf(m_button, BLACK).count, 0);
    EXPECT_EQ(SendMessageW(m_button, BM_GETCHECK, 0, 0), 1);
    SendSetCheck(m_button, 2);
    // Setting 2 still reads back as 1, so this control knows two states only.
    EXPECT_EQ(SendMessageW(m_button, BM_GETCHECK, 0, 0), 1);
}

TEST_F(TextBtnTest, NewTextShowsOnlyWhileNotChecked)
{
    HWND reference = Create(BUTTON_ID + 1, 10, 10, 40, 14, L"-14.0dB");
    const std::vector<COLORREF> expected = Snapshot(reference);

    SendSetCheck(m_button, 1);
    const std::vector<COLORREF> checked = Snapshot(m_button);
    SendSetText(m_button, L"-14.0dB");
    // The new text is kept but not shown while the button is checked; it appears once the check is
    // taken away.
    EXPECT_EQ(Snapshot(m_button), checked);
    SendSetCheck(m_button, 0);
    EXPECT_EQ(Snapshot(m_button), expected);
}

TEST_F(TextBtnTest, ClickNotifiesAndLeavesTheCheckedState)
{
    Click(m_button, 20, 7);
    EXPECT_EQ(SendMessageW(m_button, BM_GETCHECK, 0, 0), 0);
    const std::vector<Posted> posted = TakePosted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].message, static_cast<UINT>(WM_COMMAND));
    EXPECT_EQ(posted[0].wParam, static_cast<WPARAM>(MAKEWPARAM(BUTTON_ID, 1)));
    EXPECT_EQ(posted[0].lParam, Handle(m_button));
    EXPECT_EQ(GetCapture(), nullptr);
}

TEST_F(TextBtnTest, TextsBeyondSixtyThreeCharactersAreCut)
{
    const std::wstring longest(63, L'W');
    // The width of 1200 gives long captions room, so the limit on characters decides the picture
    // and not the window edge.
    HWND cut = Create(BUTTON_ID + 2, 0, 0, 1200, 14, std::wstring(100, L'W').c_str());
    HWND fits = Create(BUTTON_ID + 3, 0, 20, 1200, 14, longest.c_str());
    // One character short of the limit, 62. The inequality below proves that a single missing
    // character is visible.
    HWND shorter = Create(BUTTON_ID + 4, 0, 40, 1200, 14, longest.substr(1).c_str());
    EXPECT_EQ(Snapshot(cut), Snapshot(fits));
    EXPECT_NE(Snapshot(shorter), Snapshot(fits));

    // Text set later is cut at the same 63 characters as text given at creation.
    SendSetText(shorter, std::wstring(200, L'W').c_str());
    EXPECT_EQ(Snapshot(shorter), Snapshot(fits));
}

TEST_F(TextBtnTest, NullTextClearsTheCaption)
{
    HWND empty = Create(BUTTON_ID + 5, 10, 10, 40, 14, L"");
    // A null pointer has to act like an empty caption, neither keeping "Mute" nor being read as a
    // string.
    SendSetText(m_button, nullptr);
    EXPECT_EQ(Snapshot(m_button), Snapshot(empty));
}

} // namespace
