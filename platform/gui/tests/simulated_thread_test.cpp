// A thread CreateThread started that waits in GetMessageW counts as blocked,
// and a post marks it runnable at once: settling the threads lets it take
// the message before the test goes on.
#include <windows.h>

#include <sim/clock.h>
#include <sim/processes.h>
#include <sim/threads.h>

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace {

struct Pumped
{
    std::vector<UINT> messages;
    std::vector<std::chrono::nanoseconds> at;
};

DWORD WINAPI PumpMessages(LPVOID parameter)
{
    auto* pumped = static_cast<Pumped*>(parameter);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        pumped->messages.push_back(msg.message);
        pumped->at.push_back(sim::Now());
    }
    return static_cast<DWORD>(msg.wParam);
}

TEST(SimulatedThreadMessages, AWaitInGetMessageSettlesAndAPostWakesIt)
{
    sim::Process panel = sim::CreateProcess("panel");
    Pumped pumped;
    DWORD id = 0;
    HANDLE thread = nullptr;
    sim::RunInProcess(panel,
                      [&] { thread = CreateThread(nullptr, 0, &PumpMessages, &pumped, 0, &id); });
    sim::RunFor(std::chrono::milliseconds(5));
    EXPECT_TRUE(PostThreadMessageW(id, WM_USER + 7, 0, 0));
    sim::SettleThreads();
    EXPECT_EQ(pumped.messages, std::vector<UINT>{WM_USER + 7});
    EXPECT_EQ(pumped.at, std::vector<std::chrono::nanoseconds>{std::chrono::milliseconds(5)});
    EXPECT_TRUE(PostThreadMessageW(id, WM_QUIT, 3, 0));
    sim::RunInProcess(panel, [&] {
        EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
        DWORD exitCode = 0;
        GetExitCodeThread(thread, &exitCode);
        EXPECT_EQ(exitCode, 3u);
        CloseHandle(thread);
    });
    sim::ExitProcess(panel);
}

} // namespace
