// A person's input: where mouse, wheel and key messages go, double clicks,
// capture, focus, activation and the cursor.
#include "gui_fixture.h"

#include <sim/clock.h>
#include <sim/message_loop.h>
#include <sim/user_input.h>

#include <windowsx.h>

using namespace std::chrono_literals;

namespace {

// A shown, active panel at (100, 100) of 300 x 200 (client area the same, it
// has no frame) with two children side by side and a grandchild.
class InputTest : public GuiTest
{
protected:
    void SetUp() override
    {
        // Both classes use the recording procedure; only Clicks, the class of m_left, asks for
        // double-click messages.
        RegisterClass(L"Plain");
        RegisterClass(L"Clicks", CS_DBLCLKS);
        m_panel = CreateTopLevel(L"Plain", WS_POPUP, 100, 100, 300, 200);
        // On screen the left child covers (110, 110) to (210, 210), the right one (250, 110) to
        // (350, 210) and the grandchild (160, 160) to (180, 180), right and bottom edges excluded.
        // The positions in the tests build on these.
        m_left = CreateChild(L"Clicks", m_panel, 1, 10, 10, 100, 100);
        m_right = CreateChild(L"Plain", m_panel, 2, 150, 10, 100, 100);
        m_inner = CreateChild(L"Plain", m_left, 3, 50, 50, 20, 20);
        ShowWindow(m_panel, SW_SHOWNORMAL);
        // Creating and showing the windows causes messages of its own; they are delivered and then
        // dropped, so a test's log starts with its own input.
        sim::DispatchPendingMessages();
        ClearMessages();
    }

    // The client-area messages of the mouse that `window` received.
    std::vector<RecordedMessage> MouseMessages(HWND window) const
    {
        std::vector<RecordedMessage> mouse;
        for (const RecordedMessage& m : Messages()) {
            // The range takes in moves, buttons and the wheel, but leaves out WM_NCHITTEST,
            // WM_SETCURSOR and WM_MOUSEACTIVATE, which would upset the exact counts in the tests.
            if (m.window == window && m.message >= WM_MOUSEFIRST && m.message <= WM_MOUSELAST) {
                mouse.push_back(m);
            }
        }
        return mouse;
    }

    HWND m_panel = nullptr;
    HWND m_left = nullptr;
    HWND m_right = nullptr;
    HWND m_inner = nullptr;
};

struct HitCase
{
    const char* name;
    POINT screen;
    // Index into the array of windows in the test body, whose order must match.
    int expectedChild; // 0: the panel, 1 left, 2 right, 3 inner
    POINT expectedClient;
};

class HitTestTest : public InputTest, public ::testing::WithParamInterface<HitCase>
{
};

TEST_P(HitTestTest, MouseMoveGoesToTheDeepestChildWithClientCoordinates)
{
    const HitCase& c = GetParam();
    const HWND windows[] = {m_panel, m_left, m_right, m_inner};
    sim::MoveMouse(c.screen);
    sim::DispatchPendingMessages();
    const auto received = MouseMessages(windows[c.expectedChild]);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].message, static_cast<UINT>(WM_MOUSEMOVE));
    EXPECT_EQ(GET_X_LPARAM(received[0].lParam), c.expectedClient.x);
    EXPECT_EQ(GET_Y_LPARAM(received[0].lParam), c.expectedClient.y);
    // The direct query has to agree with the way the message was routed.
    EXPECT_EQ(WindowFromPoint(c.screen), windows[c.expectedChild]);
}

// RightChild takes the last pixel inside: 349 - 250 = 99 and 209 - 110 = 99. Grandchild takes the
// first, its own origin.
INSTANTIATE_TEST_SUITE_P(Cases, HitTestTest,
                         ::testing::Values(HitCase{"Panel", {105, 105}, 0, {5, 5}},
                                           HitCase{"LeftChild", {111, 112}, 1, {1, 2}},
                                           HitCase{"RightChild", {349, 209}, 2, {99, 99}},
                                           HitCase{"Grandchild", {160, 160}, 3, {0, 0}},
                                           HitCase{"BetweenChildren", {230, 150}, 0, {130, 50}}),
                         [](const ::testing::TestParamInfo<HitCase>& info) {
                             // The test framework needs a unique name of letters, digits or
                             // underscores for each case.
                             return info.param.name;
                         });

TEST_F(InputTest, DisabledChildLeavesThePointToItsParentAndHiddenOnesAreSkipped)
{
    EnableWindow(m_inner, FALSE);
    ShowWindow(m_right, SW_HIDE);
    // Hiding and disabling send messages too, so the log is emptied again before the mouse moves.
    sim::DispatchPendingMessages();
    ClearMessages();
    // The point lies in the grandchild, which is disabled, so its parent m_left gets the message.
    sim::MoveMouse(POINT{160, 160});
    sim::DispatchPendingMessages();
    EXPECT_EQ(MouseMessages(m_left).size(), 1u);
    // The point lies where the hidden right child was; with that skipped, the panel is the next
    // window under it.
    sim::MoveMouse(POINT{300, 150});
    sim::DispatchPendingMessages();
    EXPECT_EQ(MouseMessages(m_panel).size(), 1u);
    EXPECT_TRUE(MouseMessages(m_inner).empty());
}

TEST_F(InputTest, MovesNotYetReadCoalesceIntoTheLatest)
{
    sim::MoveMouse(POINT{105, 105});
    // Nothing is dispatched between the two moves, so the second replaces the first and the panel
    // sees 106 - 100 = 6 and 107 - 100 = 7.
    sim::MoveMouse(POINT{106, 107});
    sim::DispatchPendingMessages();
    const auto received = MouseMessages(m_panel);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(GET_X_LPARAM(received[0].lParam), 6);
    EXPECT_EQ(GET_Y_LPARAM(received[0].lParam), 7);
}

TEST_F(InputTest, HitTestAndCursorMessagesComeBeforeTheMouseMessage)
{
    sim::MoveMouseToClient(m_right, 5, 5);
    sim::DispatchPendingMessages();
    const std::vector<UINT> expected = {WM_NCHITTEST, WM_SETCURSOR, WM_MOUSEMOVE};
    // Comparing the complete list also shows that the window got nothing else.
    EXPECT_EQ(MessagesOf(m_right), expected);
}

TEST_F(InputTest, ButtonMessagesCarryTheMouseKeyFlags)
{
    sim::MoveMouseToClient(m_right, 5, 5);
    sim::PressKey(VK_SHIFT);
    sim::PressMouseButton(sim::MouseButton::Left);
    // The press lies between the two moves, so they don't merge: the window gets move, press,
    // move, release.
    sim::MoveMouseToClient(m_right, 6, 6);
    sim::ReleaseMouseButton(sim::MouseButton::Left);
    sim::ReleaseKey(VK_SHIFT);
    // The messages are read after both keys are up again, yet the flags checked below must show
    // the state at the moment of each event.
    sim::DispatchPendingMessages();
    const auto received = MouseMessages(m_right);
    ASSERT_EQ(received.size(), 4u);
    EXPECT_EQ(received[1].message, static_cast<UINT>(WM_LBUTTONDOWN));
    EXPECT_EQ(received[1].wParam, static_cast<WPARAM>(MK_LBUTTON | MK_SHIFT));
    EXPECT_EQ(received[2].wParam, static_cast<WPARAM>(MK_LBUTTON | MK_SHIFT));
    EXPECT_EQ(received[3].message, static_cast<UINT>(WM_LBUTTONUP));
    // A release reports the state after it, so the left button's own flag is gone while Shift is
    // still held.
    EXPECT_EQ(received[3].wParam, static_cast<WPARAM>(MK_SHIFT));
}

struct DoubleClickCase
{
    const char* name;
    bool dblClkClass;
    // Time between the two clicks, handed to sim::Advance.
    std::chrono::milliseconds gap;
    // Offset of the second click from the first, in pixels.
    int dx;
    int dy;
    bool expectDouble;
};

class DoubleClickTest : public InputTest, public ::testing::WithParamInterface<DoubleClickCase>
{
};

TEST_P(DoubleClickTest, SecondPressIsADoubleClickOnlyWithinTimeAndDistance)
{
    const DoubleClickCase& c = GetParam();
    // The left child's class has CS_DBLCLKS, the right child's doesn't.
    const HWND target = c.dblClkClass ? m_left : m_right;
    sim::MoveMouseToClient(target, 20, 20);
    sim::ClickMouseButton(sim::MouseButton::Left);
    // The first click is delivered before the clock moves on, so the gap lies between two clicks
    // that have both been handled.
    sim::DispatchPendingMessages();
    sim::Advance(c.gap);
    sim::MoveMouseToClient(target, 20 + c.dx, 20 + c.dy);
    sim::ClickMouseButton(sim::MouseButton::Left);
    sim::DispatchPendingMessages();
    const std::vector<UINT> messages = MessagesOf(target);
    EXPECT_EQ(CountOf(messages, WM_LBUTTONDBLCLK), c.expectDouble ? 1 : 0);
    // A double click replaces the second WM_LBUTTONDOWN instead of adding to it: down, up, double
    // click, up. Releases number two either way.
    EXPECT_EQ(CountOf(messages, WM_LBUTTONDOWN), c.expectDouble ? 1 : 2);
    EXPECT_EQ(CountOf(messages, WM_LBUTTONUP), 2);
}

// The cases sit on both sides of each limit: 500 ms still counts and 501 doesn't, an offset of 2
// pixels still counts and 3 doesn't.
INSTANTIATE_TEST_SUITE_P(
    Cases, DoubleClickTest,
    ::testing::Values(DoubleClickCase{"Quick", true, 100ms, 0, 0, true},
                      DoubleClickCase{"AtTheDoubleClickTime", true, 500ms, 0, 0, true},
                      DoubleClickCase{"TooSlow", true, 501ms, 0, 0, false},
                      DoubleClickCase{"WithinTheRectangle", true, 0ms, 2, -2, true},
                      DoubleClickCase{"TooFarAcross", true, 0ms, 3, 0, false},
                      DoubleClickCase{"TooFarDown", true, 0ms, 0, 3, false},
                      DoubleClickCase{"ClassWithoutDblClks", false, 100ms, 0, 0, false}),
    [](const ::testing::TestParamInfo<DoubleClickCase>& info) { return info.param.name; });

TEST_F(InputTest, ThirdQuickClickStartsAgain)
{
    sim::MoveMouseToClient(m_left, 20, 20);
    for (int i = 0; i < 3; ++i) {
        sim::ClickMouseButton(sim::MouseButton::Left);
    }
    sim::DispatchPendingMessages();
    const std::vector<UINT> messages = MessagesOf(m_left);
    // The double click uses up the first two presses, so the third is a plain WM_LBUTTONDOWN and
    // can't pair with the second.
    EXPECT_EQ(CountOf(messages, WM_LBUTTONDOWN), 2);
    EXPECT_EQ(CountOf(messages, WM_LBUTTONDBLCLK), 1);
}

TEST_F(InputTest, CaptureRoutesMouseInputOutsideTheWindow)
{
    SetHook([](HWND window, UINT message, WPARAM, LPARAM, LRESULT*) {
        if (message == WM_LBUTTONDOWN) {
            SetCapture(window);
        }
        if (message == WM_LBUTTONUP) {
            ReleaseCapture();
        }
        // Returning false leaves the message to DefWindowProcW; the hook just changes the capture
        // on the way. It runs outside the log's lock, so the messages that SetCapture and
        // ReleaseCapture send can be recorded.
        return false;
    });
    sim::MoveMouseToClient(m_right, 10, 10);
    sim::PressMouseButton(sim::MouseButton::Left);
    // Queued before the press is read: the capture taken while it is handled
    // still decides where these go.
    sim::MoveMouse(POINT{120, 120});
    sim::ReleaseMouseButton(sim::MouseButton::Left);
    sim::DispatchPendingMessages();
    const auto received = MouseMessages(m_right);
    // Move, press, move, release: without the capture the last two would go to the left child,
    // which lies under (120, 120).
    ASSERT_EQ(received.size(), 4u);
    EXPECT_EQ(received[3].message, static_cast<UINT>(WM_LBUTTONUP));
    // (120, 120) is left of and above the right child's client area.
    EXPECT_EQ(GET_X_LPARAM(received[3].lParam), 120 - 250);
    // Coordinates are relative to the holder's client area at (250, 110), so x is -130.
    // GET_X_LPARAM keeps the sign, where LOWORD would give 65406.
    EXPECT_EQ(GET_Y_LPARAM(received[3].lParam), 120 - 110);
    EXPECT_TRUE(MouseMessages(m_left).empty());
    // The message comes from the ReleaseCapture in the hook, which takes the capture away from its
    // holder.
    EXPECT_EQ(CountOf(MessagesOf(m_right), WM_CAPTURECHANGED), 1);
    EXPECT_EQ(GetCapture(), nullptr);
}

TEST_F(InputTest, SetCaptureTellsThePreviousHolder)
{
    EXPECT_EQ(SetCapture(m_left), nullptr);
    // SetCapture returns the window that held the capture before, or null if there was none.
    EXPECT_EQ(SetCapture(m_right), m_left);
    EXPECT_EQ(GetCapture(), m_right);
    ASSERT_EQ(CountOf(MessagesOf(m_left), WM_CAPTURECHANGED), 1);
    for (const RecordedMessage& m : Messages()) {
        if (m.message == WM_CAPTURECHANGED) {
            // The window losing the capture is told in lParam which one gains it.
            EXPECT_EQ(m.lParam, reinterpret_cast<LPARAM>(m_right));
        }
    }
    // Capture outlives the call that took it, so it is given back before the windows go.
    ReleaseCapture();
}

TEST_F(InputTest, FocusChangeSendsKillFocusThenSetFocus)
{
    // Gives the focus a known holder; the messages of this first change are then cleared away.
    SetFocus(m_left);
    ClearMessages();
    EXPECT_EQ(SetFocus(m_right), m_left);
    EXPECT_EQ(GetFocus(), m_right);
    const std::vector<std::pair<HWND, UINT>> expected = {{m_left, WM_KILLFOCUS},
                                                         {m_right, WM_SETFOCUS}};
    // Sequence keeps the window with each message, so this checks the order across the two windows
    // and not just within one.
    EXPECT_EQ(Sequence({WM_KILLFOCUS, WM_SETFOCUS}), expected);
    for (const RecordedMessage& m : Messages()) {
        if (m.message == WM_KILLFOCUS) {
            // In both messages wParam names the other window: the one gaining the focus for
            // WM_KILLFOCUS, the one losing it for WM_SETFOCUS.
            EXPECT_EQ(m.wParam, reinterpret_cast<WPARAM>(m_right));
        }
        if (m.message == WM_SETFOCUS) {
            EXPECT_EQ(m.wParam, reinterpret_cast<WPARAM>(m_left));
        }
    }
}

TEST_F(InputTest, ActivationGivesTheFocusToTheWindow)
{
    HWND other = CreateTopLevel(L"Plain", WS_POPUP, 600, 600, 50, 50);
    ShowWindow(other, SW_SHOWNORMAL);
    EXPECT_EQ(GetForegroundWindow(), other);
    EXPECT_EQ(GetFocus(), other);
    EXPECT_EQ(GetActiveWindow(), other);
    SetForegroundWindow(m_panel);
    EXPECT_EQ(GetFocus(), m_panel);
    // One WM_ACTIVATE for becoming active and one for losing that to the panel. They are sent, not
    // posted, so nothing has to be dispatched before the log is read.
    EXPECT_EQ(CountOf(MessagesOf(other), WM_ACTIVATE), 2);
}

TEST_F(InputTest, ClickingABackgroundWindowActivatesIt)
{
    HWND other = CreateTopLevel(L"Plain", WS_POPUP, 600, 600, 50, 50);
    // Showing the second window puts the panel in the background; the two don't overlap, so the
    // click still reaches the panel's child.
    ShowWindow(other, SW_SHOWNORMAL);
    sim::DispatchPendingMessages();
    ClearMessages();
    sim::MoveMouseToClient(m_right, 1, 1);
    sim::ClickMouseButton(sim::MouseButton::Left);
    sim::DispatchPendingMessages();
    EXPECT_EQ(GetForegroundWindow(), m_panel);
    const std::vector<UINT> right = MessagesOf(m_right);
    // The question whether to activate goes to the child under the mouse, although its top-level
    // parent is what becomes active. The press is then delivered as well and not swallowed by the
    // activation.
    EXPECT_EQ(CountOf(right, WM_MOUSEACTIVATE), 1);
    EXPECT_EQ(CountOf(right, WM_LBUTTONDOWN), 1);
}

TEST_F(InputTest, DestroyingTheFocusChildGivesTheFocusToItsParent)
{
    SetFocus(m_inner);
    DestroyWindow(m_inner);
    EXPECT_EQ(GetFocus(), m_left);
}

TEST_F(InputTest, WheelGoesToTheFocusWindowWithScreenCoordinates)
{
    SetFocus(m_left);
    sim::MoveMouse(POINT{320, 150}); // over the right child
    sim::TurnMouseWheel(-1);
    sim::DispatchPendingMessages();
    const auto received = MouseMessages(m_left);
    // The move itself went to the right child under the pointer, so the wheel message is the one
    // entry here.
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].message, static_cast<UINT>(WM_MOUSEWHEEL));
    EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(received[0].wParam), -WHEEL_DELTA);
    // Unlike other mouse messages this one carries screen coordinates; relative to the focus
    // window they would be 210 and 40.
    EXPECT_EQ(GET_X_LPARAM(received[0].lParam), 320);
    EXPECT_EQ(GET_Y_LPARAM(received[0].lParam), 150);
}

TEST_F(InputTest, UnhandledWheelPropagatesToTheParent)
{
    SetFocus(m_inner);
    sim::TurnMouseWheel(2);
    sim::DispatchPendingMessages();
    // No hook answers the message, so DefWindowProcW hands it from each window to its parent up to
    // the panel. The delta, 2 * 120 = 240, stays the same on the way.
    for (HWND window : {m_inner, m_left, m_panel}) {
        EXPECT_EQ(CountOf(MessagesOf(window), WM_MOUSEWHEEL), 1);
    }
    for (const RecordedMessage& m : Messages()) {
        if (m.message == WM_MOUSEWHEEL) {
            EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(m.wParam), 2 * WHEEL_DELTA);
        }
    }
}

TEST_F(InputTest, KeysGoToTheFocusWindowAndMakeCharacters)
{
    SetFocus(m_right);
    ClearMessages();
    sim::PressKey(VK_SHIFT);
    sim::TypeKey('A');
    sim::ReleaseKey(VK_SHIFT);
    sim::TypeKey('A');
    sim::TypeKey(VK_UP);
    sim::DispatchPendingMessages();
    std::vector<WPARAM> characters;
    for (const RecordedMessage& m : Messages()) {
        if (m.message == WM_CHAR) {
            characters.push_back(m.wParam);
        }
    }
    // Shift is down for the first A and up for the second. The arrow key and Shift itself make no
    // character.
    EXPECT_EQ(characters, (std::vector<WPARAM>{L'A', L'a'}));
    const std::vector<UINT> messages = MessagesOf(m_right);
    // Shift, A, A and the arrow each go down and up once.
    EXPECT_EQ(CountOf(messages, WM_KEYDOWN), 4);
    EXPECT_EQ(CountOf(messages, WM_KEYUP), 4);
    EXPECT_TRUE(MessagesOf(m_panel).empty());
}

TEST_F(InputTest, KeyMessageFlagsTellTheTransition)
{
    SetFocus(m_right);
    ClearMessages();
    sim::TypeKey(VK_DOWN);
    sim::DispatchPendingMessages();
    std::vector<LPARAM> flags;
    for (const RecordedMessage& m : Messages()) {
        if (m.message == WM_KEYDOWN || m.message == WM_KEYUP) {
            flags.push_back(m.lParam);
        }
    }
    ASSERT_EQ(flags.size(), 2u);
    // The low 16 bits hold the repeat count, here 1; the previous-state and transition bits are
    // clear for a key that was up.
    EXPECT_EQ(flags[0], 1);
    // A release sets bit 30, the key was down before, and bit 31, it is going up, next to the
    // repeat count of 1. The cast drops any sign extension of a 64-bit LPARAM.
    EXPECT_EQ(static_cast<DWORD>(flags[1]), 0xC0000001u);
}

TEST_F(InputTest, AltF4ClosesTheTopLevelWindow)
{
    // The key goes to the grandchild, but closing applies to the top-level window above it.
    SetFocus(m_inner);
    sim::PressKey(VK_MENU);
    sim::TypeKey(VK_F4);
    sim::ReleaseKey(VK_MENU);
    sim::DispatchPendingMessages();
    EXPECT_FALSE(IsWindow(m_panel));
    // The log keeps handles as plain values, so it can be searched for a window that no longer
    // exists.
    EXPECT_EQ(CountOf(MessagesOf(m_panel), WM_CLOSE), 1);
}

TEST(CursorTest, ClassCursorIsSetInTheClientAreaAndTheArrowElsewhere)
{
    const HCURSOR hand = LoadCursorW(nullptr, IDC_HAND);
    const HCURSOR arrow = LoadCursorW(nullptr, IDC_ARROW);
    ASSERT_NE(hand, nullptr);
    EXPECT_NE(hand, arrow);
    // System cursors are shared: loading one again gives the same handle, which lets the checks
    // below compare handles.
    EXPECT_EQ(LoadCursorW(nullptr, IDC_HAND), hand);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    // DefWindowProcW itself picks the cursor here: the class's inside the client area, the arrow
    // on the frame and caption.
    wc.lpfnWndProc = DefWindowProcW;
    wc.hCursor = hand;
    wc.lpszClassName = L"Hand";
    ASSERT_NE(RegisterClassExW(&wc), 0);
    HWND window = CreateWindowExW(0, L"Hand", L"", WS_POPUP | WS_CAPTION | WS_VISIBLE, 10, 10, 100,
                                  100, nullptr, nullptr, nullptr, nullptr);
    sim::MoveMouseToClient(window, 10, 10);
    sim::DispatchPendingMessages();
    EXPECT_EQ(sim::CurrentCursor(), hand);
    sim::MoveMouse(POINT{50, 12}); // the caption
    sim::DispatchPendingMessages();
    EXPECT_EQ(sim::CurrentCursor(), arrow);
    // These tests don't use the fixture, so they clean up themselves, the window before its class.
    DestroyWindow(window);
    UnregisterClassW(L"Hand", nullptr);
}

TEST(CloseBoxTest, ClickOnTheCloseBoxClosesTheWindow)
{
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = L"Closable";
    ASSERT_NE(RegisterClassExW(&wc), 0);
    // WS_POPUPWINDOW brings WS_BORDER and WS_SYSMENU. Together with WS_DLGFRAME the border makes a
    // caption, and the system menu gives it a close box.
    HWND window = CreateWindowExW(0, L"Closable", L"", WS_POPUPWINDOW | WS_DLGFRAME | WS_VISIBLE,
                                  10, 10, 200, 100, nullptr, nullptr, nullptr, nullptr);
    RECT rect{};
    GetWindowRect(window, &rect);
    const int frame = GetSystemMetrics(SM_CXDLGFRAME);
    // Two pixels inside the frame at the top right corner. With a frame of 3 and the right edge at
    // 210 that is (205, 15).
    sim::MoveMouse(POINT{rect.right - frame - 2, rect.top + frame + 2});
    sim::ClickMouseButton(sim::MouseButton::Left);
    sim::DispatchPendingMessages();
    // The click has to destroy the window on its own, which also frees the class to be
    // unregistered.
    EXPECT_FALSE(IsWindow(window));
    UnregisterClassW(L"Closable", nullptr);
}

} // namespace
