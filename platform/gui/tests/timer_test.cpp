// Timers on the machine's virtual clock.
#include "gui_fixture.h"

#include <sim/clock.h>
#include <sim/message_loop.h>

#include <thread>

using namespace std::chrono_literals;

namespace {

class TimerTest : public GuiTest
{
protected:
    void SetUp() override
    {
        RegisterClass(L"Recorder");
        m_window = CreateTopLevel(L"Recorder", WS_POPUP, 0, 0, 100, 100);
        ClearMessages();
    }

    int TimerMessages() { return CountOf(MessagesOf(m_window), WM_TIMER); }

    HWND m_window = nullptr;
};

struct ElapseCase
{
    const char* name;
    UINT elapseMs;
    std::chrono::milliseconds advance;
    int expected;
};

class TimerElapseTest : public TimerTest, public ::testing::WithParamInterface<ElapseCase>
{
};

TEST_P(TimerElapseTest, FiresOnceWhenTheClockPassesItsDeadline)
{
    const ElapseCase& c = GetParam();
    ASSERT_NE(SetTimer(m_window, 0x7000, c.elapseMs, nullptr), 0u);
    sim::Advance(c.advance);
    sim::DispatchPendingMessages();
    EXPECT_EQ(TimerMessages(), c.expected);
    KillTimer(m_window, 0x7000);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TimerElapseTest,
    ::testing::Values(ElapseCase{"BeforeTheDeadline", 33, 32ms, 0},
                      ElapseCase{"AtTheDeadline", 33, 33ms, 1},
                      // Elapses that pass while the queue is not read make one message.
                      ElapseCase{"ManyPeriodsCoalesce", 10, 95ms, 1},
                      // Below the minimum the period is 10 ms.
                      ElapseCase{"MinimumPeriod", 1, 9ms, 0},
                      ElapseCase{"MinimumPeriodReached", 1, 10ms, 1}),
    [](const ::testing::TestParamInfo<ElapseCase>& info) { return info.param.name; });

TEST_F(TimerTest, KeepsItsPeriodAndStopsWhenKilled)
{
    SetTimer(m_window, 1, 10, nullptr);
    for (int i = 0; i < 3; ++i) {
        sim::Advance(10ms);
        sim::DispatchPendingMessages();
    }
    EXPECT_EQ(TimerMessages(), 3);
    EXPECT_TRUE(KillTimer(m_window, 1));
    EXPECT_FALSE(KillTimer(m_window, 1));
    sim::Advance(100ms);
    sim::DispatchPendingMessages();
    EXPECT_EQ(TimerMessages(), 3);
}

TEST_F(TimerTest, SettingAgainRestartsTheTimer)
{
    SetTimer(m_window, 1, 10, nullptr);
    sim::Advance(8ms);
    SetTimer(m_window, 1, 10, nullptr);
    sim::Advance(8ms);
    sim::DispatchPendingMessages();
    EXPECT_EQ(TimerMessages(), 0);
    sim::Advance(2ms);
    sim::DispatchPendingMessages();
    EXPECT_EQ(TimerMessages(), 1);
    KillTimer(m_window, 1);
}

TEST_F(TimerTest, TimerMessagesComeAfterPostedMessages)
{
    SetTimer(m_window, 1, 10, nullptr);
    sim::Advance(10ms);
    PostMessageW(m_window, WM_USER, 0, 0);
    sim::DispatchPendingMessages();
    EXPECT_EQ(MessagesOf(m_window), (std::vector<UINT>{WM_USER, WM_TIMER}));
    KillTimer(m_window, 1);
}

TEST_F(TimerTest, MessageCarriesTheIdentifier)
{
    SetTimer(m_window, 0x8000, 10, nullptr);
    sim::Advance(10ms);
    MSG msg;
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_TIMER));
    EXPECT_EQ(msg.hwnd, m_window);
    EXPECT_EQ(msg.wParam, 0x8000u);
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    KillTimer(m_window, 0x8000);
}

std::vector<UINT_PTR> g_callbackIds;

VOID CALLBACK OnTimer(HWND, UINT message, UINT_PTR id, DWORD)
{
    if (message == WM_TIMER) {
        g_callbackIds.push_back(id);
    }
}

TEST_F(TimerTest, ThreadTimerWithCallbackRunsTheCallbackOnDispatch)
{
    g_callbackIds.clear();
    const UINT_PTR id = SetTimer(nullptr, 0, 10, OnTimer);
    ASSERT_NE(id, 0u);
    sim::Advance(10ms);
    sim::DispatchPendingMessages();
    EXPECT_EQ(g_callbackIds, std::vector<UINT_PTR>{id});
    EXPECT_TRUE(KillTimer(nullptr, id));
}

TEST_F(TimerTest, DestroyingTheWindowKillsItsTimers)
{
    SetTimer(m_window, 1, 10, nullptr);
    DestroyWindow(m_window);
    EXPECT_FALSE(KillTimer(m_window, 1));
}

TEST_F(TimerTest, WaitingGetMessageWakesWhenTheClockPassesTheDeadline)
{
    std::atomic<bool> got{false};
    std::thread ui([this, &got] {
        HWND window = CreateWindowExW(0, L"Recorder", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                      m_instance, nullptr);
        SetTimer(window, 5, 50, nullptr);
        MSG msg;
        if (GetMessageW(&msg, nullptr, 0, 0) && msg.message == WM_TIMER && msg.wParam == 5) {
            got = true;
        }
        KillTimer(window, 5);
        DestroyWindow(window);
    });
    // Advancing before the timer exists changes nothing; keep advancing in
    // small steps until the waiting thread has its message.
    for (int i = 0; i < 10000 && !got; ++i) {
        sim::Advance(10ms);
        std::this_thread::sleep_for(1ms);
    }
    ui.join();
    EXPECT_TRUE(got);
}

TEST_F(TimerTest, TickCountAndSleepFollowTheMachineClock)
{
    const DWORD start = GetTickCount();
    sim::Advance(250ms);
    EXPECT_EQ(GetTickCount() - start, 250u);
    Sleep(5);
    EXPECT_EQ(GetTickCount64() - start, 255u);
}

} // namespace
