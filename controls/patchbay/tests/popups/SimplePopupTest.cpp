// The simple routing popup: its window, the port toggles on records n x i,
// tracking wherever the pointer is, and a jack count whose blocks would
// run past the sixteen records.
#include "controls/patchbay/SimplePopup.h"
#include "controls/patchbay/tests/popups/PopupFixture.h"

#include <cstring>

namespace {

constexpr int SIMPLE_ID = 0xD01;

class SimplePopupTest : public PopupFixture
{
protected:
    HWND CreateSimple(int n)
    {
        HWND popup = CreateVrloWindow(m_instance, m_panel, SIMPLE_ID, n, L"VR_F_VIRTUAL",
                                      L"VR_JAK_N", L"VR_JAK_F", m_block.links);
        if (popup) {
            ShowWindow(popup, SW_SHOW);
            PumpMessages();
        }
        return popup;
    }

    // Source jack j of port p in the simple layout, port x at 28 + dx.
    static POINT SimpleSource(int dx, int jack) { return POINT{28 + dx + 8, 68 + 23 * jack + 8}; }
    static POINT SimpleTarget(int dx, int jack)
    {
        return POINT{28 + dx + 39 + 8, 68 + 23 * jack + 8};
    }

    static void Gesture(HWND popup, POINT from, POINT to)
    {
        SendMessageW(popup, WM_LBUTTONDOWN, MK_LBUTTON, Point(from.x, from.y));
        SendMessageW(popup, WM_MOUSEMOVE, MK_LBUTTON, Point(to.x, to.y));
        SendMessageW(popup, WM_LBUTTONUP, 0, Point(to.x, to.y));
    }
};

TEST_F(SimplePopupTest, IsAnUnmenuedPopupAThirdIntoItsOwner)
{
    HWND popup = CreateSimple(4);
    ASSERT_NE(popup, nullptr);
    WCHAR caption[32] = {};
    GetWindowTextW(popup, caption, 32);
    EXPECT_STREQ(caption, L"Virelo(R)-3.0");
    EXPECT_EQ(GetMenu(popup), nullptr);
    EXPECT_EQ(GetParent(popup), m_panel);
    RECT owner{};
    RECT window{};
    GetWindowRect(m_panel, &owner);
    GetWindowRect(popup, &window);
    EXPECT_EQ(window.left, (owner.left + owner.right) / 3);
    EXPECT_EQ(window.top, (owner.top + owner.bottom) / 3);
    EXPECT_EQ(window.right - window.left,
              262 + 2 * GetSystemMetrics(SM_CXBORDER) + GetSystemMetrics(SM_CXFRAME));
    // The toggles' images are not among the program's bitmaps. Each failed
    // name frees its cache entry for the next, so every toggle asks again.
    std::vector<std::wstring> expected;
    for (int toggle = 0; toggle < PATCH_PORT_TOGGLES; ++toggle) {
        expected.insert(expected.end(), {L"VRLOMUTE_F", L"VRLOMUTE"});
    }
    EXPECT_EQ(NotFoundBoxes(), expected);
    DestroyWindow(popup);
}

TEST_F(SimplePopupTest, ADragConnectsAndTheToggleOfPortIActsOnRecordNTimesI)
{
    HWND popup = CreateSimple(3);
    ASSERT_NE(popup, nullptr);
    Notifications();
    // MME at x + 87, ASIO at x + 261.
    Gesture(popup, SimpleSource(87, 2), SimpleTarget(261, 1));
    PumpMessages();
    // Port p's block starts at record 3p.
    EXPECT_EQ(m_block.links[2].connected, 1);
    EXPECT_EQ(m_block.links[2].targetPort, ASIO);
    EXPECT_EQ(m_block.links[2].targetJack, 1);
    EXPECT_EQ(m_block.links[2 * 3 + 1].linkCount, 1);

    SendMessageW(popup, WM_COMMAND, MAKEWPARAM(IDC_VRLO_PORT_MUTE + 1, 1),
                 reinterpret_cast<LPARAM>(GetDlgItem(popup, IDC_VRLO_PORT_MUTE + 1)));
    EXPECT_EQ(m_block.links[3].portMute, 1);
    EXPECT_EQ(m_block.links[4].portMute, 0);

    const std::vector<Posted> posted = Notifications();
    ASSERT_EQ(posted.size(), 2u);
    for (const Posted& p : posted) {
        EXPECT_EQ(p.message, static_cast<UINT>(WM_COMMAND));
        EXPECT_EQ(p.wParam, static_cast<WPARAM>(MAKEWPARAM(SIMPLE_ID, 0)));
        EXPECT_EQ(p.lParam, Handle(popup));
    }
    DestroyWindow(popup);
}

TEST_F(SimplePopupTest, TheBandFollowsThePointerAnywhereAndRepaintsFromY66Down)
{
    HWND popup = CreateSimple(4);
    ASSERT_NE(popup, nullptr);
    SendMessageW(popup, WM_LBUTTONDOWN, MK_LBUTTON,
                 Point(SimpleSource(87, 0).x, SimpleSource(87, 0).y));
    UpdateWindow(popup);
    SendMessageW(popup, WM_MOUSEMOVE, MK_LBUTTON, Point(5, 20));
    RECT area{};
    ASSERT_TRUE(GetUpdateRect(popup, &area, FALSE));
    RECT client{};
    GetClientRect(popup, &client);
    EXPECT_EQ(area, (RECT{0, 66, client.right, client.bottom}));
    SendMessageW(popup, WM_LBUTTONUP, 0, Point(5, 20));
    DestroyWindow(popup);
}

TEST_F(SimplePopupTest, WithNineJacksNoEditReachesPastTheSixteenRecords)
{
    m_block.formatMarker = 0x33333333;
    m_block.mixCh34ToCh12 = 0x44444444;
    const DrvSetBlock before = m_block;
    HWND popup = CreateSimple(9);
    ASSERT_NE(popup, nullptr);
    // INPUT (x + 39) would own records 27 to 35; ASIO jack 8 record 26.
    Gesture(popup, SimpleSource(39, 0), SimpleTarget(87, 0));
    Gesture(popup, SimpleSource(261, 8), SimpleTarget(87, 1));
    Gesture(popup, SimpleSource(87, 0), SimpleTarget(261, 8));
    SendMessageW(popup, WM_COMMAND, MAKEWPARAM(IDC_VRLO_PORT_MUTE + 2, 1), 0);
    UpdateWindow(popup);

    EXPECT_EQ(std::memcmp(&before, &m_block, sizeof(m_block)), 0);
    // Within the table the rules still work: MME jack 1 to MME target 3.
    Gesture(popup, SimpleSource(87, 1), SimpleTarget(87, 3));
    EXPECT_EQ(m_block.links[1].connected, 1);
    EXPECT_EQ(m_block.links[1].targetJack, 3);
    EXPECT_EQ(m_block.links[3].linkCount, 1);
    DestroyWindow(popup);
}

} // namespace
