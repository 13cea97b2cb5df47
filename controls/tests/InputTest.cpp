// The controls under the simulated mouse and keyboard: input goes where
// Windows sends it, so focus following the pointer and the classes'
// double-click style show in what the controls post.
#include "controls/tests/ControlFixture.h"

#include <sim/user_input.h>

namespace {

// Checks two double faders and a toggle under simulated mouse and keyboard input, which is routed
// by pointer, focus and capture instead of being sent to a chosen window. SetUp places the faders
// on the panel with known levels. The tests then move the pointer, type, turn the wheel or click,
// and pump the messages before reading levels and posted notifications. Without the pump the input
// would still be waiting in the queue.
constexpr int OUTPUT_ID = 0x900;
constexpr int INPUT_ID = 0x901;

class InputTest : public ControlFixture
{
protected:
    void SetUp() override
    {
        ControlFixture::SetUp();
        m_output = CreateFader(OUTPUT_ID, 154, 128);
        m_input = CreateFader(INPUT_ID, 45, 104);
        ASSERT_NE(m_output, nullptr);
        ASSERT_NE(m_input, nullptr);
        // Both levels travel in lParam, left in the low word and right in the high word;
        // SBM_GETPOS returns them packed the same way.
        SendMessageW(m_output, SBM_SETPOS, 0, MAKELPARAM(100, 100));
        SendMessageW(m_input, SBM_SETPOS, 0, MAKELPARAM(60, 60));
        PumpMessages();
    }

    HWND CreateFader(int id, int x, int maximum)
    {
        return CreateDblVS(m_instance, m_panel, id, x, 64, 29, 164, 0, maximum, nullptr,
                           L"IDB_FADER_OFF", L"IDB_FADER_ON", L"IDB_FADER_OFF", L"IDB_FADER_ON",
                           nullptr);
    }

    static LRESULT Levels(HWND fader) { return SendMessageW(fader, SBM_GETPOS, 0, 0); }

    void MoveTo(HWND window, int x, int y)
    {
        sim::MoveMouseToClient(window, x, y);
        // The move has to be handled before a key is typed, because it is the hover that gives the
        // fader the focus.
        PumpMessages();
    }

    HWND m_output = nullptr;
    HWND m_input = nullptr;
};

TEST_F(InputTest, KeysAndWheelActOnTheFaderUnderThePointer)
{
    SetControlWheelStep(4);
    MoveTo(m_input, 14, 80);
    EXPECT_EQ(GetFocus(), m_input);
    sim::TypeKey(VK_UP);
    PumpMessages();
    // At x 3 the pointer is in the left zone, so the wheel moves the left level alone: 100 - 4 =
    // 96. The key pressed at x 14, in the middle, raised both levels from 60 to 61.
    MoveTo(m_output, 3, 80);
    EXPECT_EQ(GetFocus(), m_output);
    sim::TurnMouseWheel(-1);
    PumpMessages();

    EXPECT_EQ(Levels(m_input), static_cast<LRESULT>(MAKELPARAM(61, 61)));
    EXPECT_EQ(Levels(m_output), static_cast<LRESULT>(MAKELPARAM(96, 100)));
    const std::vector<Posted> posted = TakePosted();
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0].wParam, DBLVS_DONE);
    EXPECT_EQ(posted[0].lParam, Handle(m_input));
    EXPECT_EQ(posted[1].wParam, MAKEWPARAM(0, static_cast<WORD>(-WHEEL_DELTA)) + DBLVS_MOVED_LEFT);
    EXPECT_EQ(posted[1].lParam, Handle(m_output));
}

TEST_F(InputTest, DragFromTheMiddleThenReleaseInTheRightZone)
{
    MoveTo(m_output, 14, 60);
    sim::PressMouseButton(sim::MouseButton::Left);
    MoveTo(m_output, 14, 8);
    EXPECT_EQ(Levels(m_output), static_cast<LRESULT>(MAKELPARAM(128, 128)));
    // Below the fader: the capture still brings the release.
    MoveTo(m_output, 25, 250);
    sim::ReleaseMouseButton(sim::MouseButton::Left);
    PumpMessages();
    // The release at x 25 falls in the right zone and at y 250 below the 164 rows, so only the
    // right level drops to 0 and the left keeps 128.
    EXPECT_EQ(Levels(m_output), static_cast<LRESULT>(MAKELPARAM(128, 0)));
    EXPECT_EQ(GetCapture(), nullptr);
    const std::vector<Posted> posted = TakePosted();
    // The number of tracking messages in between is left open; only the first and the last are
    // fixed.
    ASSERT_GE(posted.size(), 2u);
    EXPECT_EQ(posted.front().wParam, static_cast<WPARAM>(MK_LBUTTON));
    EXPECT_EQ(posted.back().wParam, DBLVS_DONE);
}

TEST_F(InputTest, DoubleClickReachesOnlyTheClassesThatAskForIt)
{
    HWND togle =
        CreateTogle(m_instance, m_panel, 0x902, 151, 258, L"IDB_IN_MUTE_ON", L"IDB_IN_MUTE_OFF");
    MoveTo(m_output, 14, 120);
    sim::ClickMouseButton(sim::MouseButton::Left);
    sim::ClickMouseButton(sim::MouseButton::Left);
    PumpMessages();
    // Press, release, double click, release.
    std::vector<Posted> posted = TakePosted();
    // The first press and release together give one message, the double click is passed on as its
    // own, and the last release gives the third.
    ASSERT_EQ(posted.size(), 3u);
    EXPECT_EQ(posted[0].message, static_cast<UINT>(WM_VSCROLL));
    EXPECT_EQ(posted[1].message, static_cast<UINT>(WM_LBUTTONDBLCLK));
    EXPECT_EQ(posted[1].wParam, 0u);
    EXPECT_EQ(posted[1].lParam, ShortHandle(m_output));
    EXPECT_EQ(posted[2].message, static_cast<UINT>(WM_VSCROLL));

    MoveTo(togle, 5, 5);
    sim::ClickMouseButton(sim::MouseButton::Left);
    sim::ClickMouseButton(sim::MouseButton::Left);
    PumpMessages();
    posted = TakePosted();
    // A class without the double-click style gets two plain presses, so the toggle switches twice
    // and ends at 0 again.
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0].message, static_cast<UINT>(WM_COMMAND));
    EXPECT_EQ(posted[1].message, static_cast<UINT>(WM_COMMAND));
    EXPECT_EQ(SendMessageW(togle, BM_GETCHECK, 0, 0), 0);
}

} // namespace
