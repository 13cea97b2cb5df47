// USER's part of the machine: what a test leaves behind is reported, and a
// reset forgets it.
#include <windows.h>

#include <sim/machine.h>

#include <gtest/gtest.h>

namespace {

// These tests create windows, a window class, a timer and menus through ordinary Win32 calls, then
// read sim::MachineProblems() to learn what is still alive. The first leaves everything behind,
// checks the wording of the reports, and expects sim::ResetMachine() to clear both the list and
// the objects. The second destroys its window and unregisters its class, and expects an empty list
// without a reset.
LRESULT CALLBACK Plain(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcW(window, message, wParam, lParam);
}

bool Mentions(const std::vector<std::string>& problems, const std::string& text)
{
    // Matches by substring, so a test pins only the telling part of a report. An empty list gives
    // false.
    for (const std::string& problem : problems) {
        if (problem.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

TEST(UserMachinePartTest, LeftoversAreReportedAndResetForgetsThem)
{
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = Plain;
    wc.lpszClassName = L"Leaky";
    ASSERT_NE(RegisterClassExW(&wc), 0);
    HWND window = CreateWindowExW(0, L"Leaky", L"Left", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                  nullptr, nullptr);
    SetTimer(window, 3, 100, nullptr);
    CreatePopupMenu();
    PostMessageW(window, WM_USER, 0, 0);

    const std::vector<std::string> problems = sim::MachineProblems();
    EXPECT_TRUE(Mentions(problems, "window of class \"Leaky\" titled \"Left\""));
    EXPECT_TRUE(Mentions(problems, "window class \"Leaky\" was left registered"));
    EXPECT_TRUE(Mentions(problems, "timer 3 of a window was left running"));
    EXPECT_TRUE(Mentions(problems, "a menu was left created"));

    sim::ResetMachine();
    EXPECT_TRUE(sim::MachineProblems().empty());
    EXPECT_FALSE(IsWindow(window));
    MSG msg;
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(FindWindowW(L"Leaky", nullptr), nullptr);
}

TEST(UserMachinePartTest, ADestroyedWindowAndItsMenuBarLeaveNothing)
{
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = Plain;
    wc.lpszClassName = L"Tidy";
    ASSERT_NE(RegisterClassExW(&wc), 0);
    HMENU bar = CreateMenu();
    HMENU sub = CreatePopupMenu();
    // With MF_POPUP the id parameter carries the submenu handle, and the bar then owns that
    // submenu.
    AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(sub), L"&File");
    HWND window =
        CreateWindowExW(0, L"Tidy", L"", WS_POPUP, 0, 0, 10, 10, nullptr, bar, nullptr, nullptr);
    SetTimer(window, 1, 10, nullptr);
    EXPECT_TRUE(sim::MachineProblems().size() >= 2);
    // The window goes first, because a class cannot be unregistered while a window of it exists.
    // Destroying it also takes the timer, the bar and the bar's submenu along.
    DestroyWindow(window);
    UnregisterClassW(L"Tidy", nullptr);
    EXPECT_TRUE(sim::MachineProblems().empty());
}

} // namespace
