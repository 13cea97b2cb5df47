// The class-based framework: "WNDBASE_CLASS" and its three controls.
#include "controls/tests/ControlFixture.h"

#include "controls/WndBase.h"

#include <memory>
#include <string>

namespace {

constexpr int ID = 0x800;

class WndBaseTest : public ControlFixture
{
protected:
    void SetUp() override
    {
        ControlFixture::SetUp();
        ASSERT_NE(RegisterWndBaseClass(m_instance), 0);
    }

    void TearDown() override
    {
        // A class cannot go while windows of it remain.
        DestroyWindow(m_panel);
        EXPECT_TRUE(UnregisterWndBaseClass(m_instance));
        ControlFixture::TearDown();
    }

    void ExpectNotification(HWND window, WORD code)
    {
        const std::vector<Posted> posted = TakePosted();
        ASSERT_EQ(posted.size(), 1u);
        EXPECT_EQ(posted[0].message, static_cast<UINT>(WM_COMMAND));
        EXPECT_EQ(posted[0].wParam, static_cast<WPARAM>(MAKEWPARAM(ID, code)));
        EXPECT_EQ(posted[0].lParam, Handle(window));
    }
};

TEST_F(ControlFixture, WndBaseClassNeedsAnInstance)
{
    EXPECT_EQ(RegisterWndBaseClass(nullptr), 0);
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof(wc);
    EXPECT_FALSE(GetClassInfoExW(m_instance, L"WNDBASE_CLASS", &wc));
}

TEST_F(WndBaseTest, ClassHasTheMenuBrushAndTheArrow)
{
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof(wc);
    ASSERT_TRUE(GetClassInfoExW(m_instance, L"WNDBASE_CLASS", &wc));
    EXPECT_EQ(wc.style, static_cast<UINT>(CS_HREDRAW | CS_VREDRAW));
    EXPECT_EQ(wc.hbrBackground, reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_MENU + 1)));
    EXPECT_EQ(wc.hCursor, LoadCursorW(nullptr, IDC_ARROW));
}

TEST_F(WndBaseTest, WindowWithoutAnObjectGetsTheDefaultHandling)
{
    HWND window = CreateWindowExW(0, L"WNDBASE_CLASS", nullptr, WS_CHILD | WS_VISIBLE, 0, 0, 30, 20,
                                  m_panel, nullptr, m_instance, nullptr);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(SendMessageW(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"plain")));
    WCHAR text[16] = {};
    GetWindowTextW(window, text, 16);
    EXPECT_EQ(std::wstring(text), L"plain");
    UpdateWindow(window);
    EXPECT_FALSE(HasPendingPaint(window));
    EXPECT_TRUE(TakePosted().empty());
}

struct TextLimitCase
{
    size_t length;
    bool created;
};

class WndBaseTextLimit : public WndBaseTest, public ::testing::WithParamInterface<TextLimitCase>
{
};

TEST_P(WndBaseTextLimit, TextAndLinkButtonsRefuseTextsOfTwoHundredFiftySixCharacters)
{
    const TextLimitCase& c = GetParam();
    const std::wstring text(c.length, L'a');
    CCtrlTextBtn textButton;
    EXPECT_EQ(textButton.CreateCtrl(m_instance, m_panel, ID, 0, 0, 60, 20, text.c_str(), DT_CENTER),
              c.created);
    CCtrlLinkBtn linkButton;
    EXPECT_EQ(linkButton.CreateCtrl(m_instance, m_panel, ID + 1, 0, 30, 60, 20, 0, 0, text.c_str(),
                                    DT_CENTER),
              c.created);
    EXPECT_EQ(textButton.Window() != nullptr, c.created);
    EXPECT_EQ(linkButton.Window() != nullptr, c.created);
}

INSTANTIATE_TEST_SUITE_P(Lengths, WndBaseTextLimit,
                         ::testing::Values(TextLimitCase{255, true}, TextLimitCase{256, false}),
                         [](const ::testing::TestParamInfo<TextLimitCase>& info) {
                             return "Length" + std::to_string(info.param.length);
                         });

TEST_F(WndBaseTest, TextButtonPaintsItsStatesAndFollowsThePointer)
{
    CCtrlTextBtn button;
    ASSERT_TRUE(button.CreateCtrl(m_instance, m_panel, ID, 10, 10, 60, 20, L"OK",
                                  DT_CENTER | DT_SINGLELINE));
    HWND window = button.Window();
    EXPECT_EQ(Pixel(window, 0, 0), RGB(0, 0, 0));
    SendSetCheck(window, 1);
    EXPECT_EQ(Pixel(window, 0, 0), RGB(255, 255, 255));
    SendSetCheck(window, 2);
    EXPECT_EQ(SendMessageW(window, BM_GETCHECK, 0, 0), 1);
    SendSetCheck(window, 0);

    SendMessageW(window, WM_MOUSEMOVE, 0, Point(5, 5));
    EXPECT_EQ(GetFocus(), window);
    ExpectNotification(window, BN_SETFOCUS);
    EXPECT_EQ(Pixel(window, 0, 0), RGB(255, 255, 255));
    SetFocus(m_panel);
    ExpectNotification(window, BN_KILLFOCUS);
    EXPECT_EQ(Pixel(window, 0, 0), RGB(0, 0, 0));

    Click(window, 5, 5);
    ExpectNotification(window, 0);
    EXPECT_EQ(GetCapture(), nullptr);
}

TEST_F(WndBaseTest, ImageButtonShowsThePressedBitmapUntilTheRelease)
{
    CCtrlImageBtn button;
    ASSERT_TRUE(
        button.CreateCtrl(m_instance, m_panel, ID, 10, 10, L"IDB_IMGBTN_N", L"IDB_IMGBTN_P"));
    HWND window = button.Window();
    HBITMAP normal = Cached(L"IDB_IMGBTN_N");
    HBITMAP pressed = Cached(L"IDB_IMGBTN_P");
    EXPECT_TRUE(ShowsBitmap(window, 0, 0, normal, 0, 0, 48, 20));
    SendMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, Point(5, 5));
    EXPECT_TRUE(ShowsBitmap(window, 0, 0, pressed, 0, 0, 48, 20));
    EXPECT_TRUE(TakePosted().empty());
    SendMessageW(window, WM_LBUTTONUP, 0, Point(5, 5));
    EXPECT_TRUE(ShowsBitmap(window, 0, 0, normal, 0, 0, 48, 20));
    ExpectNotification(window, 0);
}

TEST_F(WndBaseTest, LinkButtonShowsItsPieceOfThePictureAndTheHand)
{
    CCtrlLinkBtn button;
    ASSERT_TRUE(button.CreateCtrl(m_instance, m_panel, ID, 10, 10, 100, 30, 16, 16, L"Close",
                                  DT_CENTER | DT_SINGLELINE));
    HWND window = button.Window();
    EXPECT_EQ(Pixel(window, 0, 0), BitmapPixel(Cached(L"ABOUT_BMP"), 16, 16));
    EXPECT_EQ(SendMessageW(window, WM_SETCURSOR, reinterpret_cast<WPARAM>(window), 0), 0);
    EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, IDC_HAND));
    SetFocus(window);
    EXPECT_TRUE(TakePosted().empty());
}

TEST_F(WndBaseTest, DestroyingTheObjectDestroysItsWindow)
{
    auto button = std::make_unique<CCtrlTextBtn>();
    ASSERT_TRUE(button->CreateCtrl(m_instance, m_panel, ID, 10, 10, 60, 20, L"OK", DT_CENTER));
    HWND window = button->Window();
    button->Show(0);
    EXPECT_FALSE(IsWindowVisible(window));
    button->Show(1);
    EXPECT_TRUE(IsWindowVisible(window));
    button.reset();
    EXPECT_FALSE(IsWindow(window));
}

} // namespace
