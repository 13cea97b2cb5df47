// The end of a session and sleep and wake as the programs' windows see them:
// the order of the queries and notices, a refusal, and the power manager
// taking the machine down and up between the broadcasts.
#include "../gui_fixture.h"
#include "interface_device.h"

#include <platform/testmain/case_name.h>
#include <sim/session.h>

namespace {

class SessionTest : public GuiTest
{
protected:
    void SetUp() override
    {
        RegisterClass(L"Program");
        RegisterClass(L"Part");
        // Created last, so first in z-order.
        m_second = CreateTopLevel(L"Program", WS_POPUP, 0, 0, 10, 10);
        m_first = CreateTopLevel(L"Program", WS_POPUP, 0, 0, 10, 10);
        m_child = CreateChild(L"Part", m_first, 1, 0, 0, 5, 5);
        ClearMessages();
    }

    // What the windows got of `messages`, as (window, message, wParam, lParam).
    std::vector<std::tuple<HWND, UINT, WPARAM, LPARAM>> Got(const std::vector<UINT>& messages)
    {
        std::vector<std::tuple<HWND, UINT, WPARAM, LPARAM>> got;
        for (const RecordedMessage& m : Messages()) {
            if (std::find(messages.begin(), messages.end(), m.message) != messages.end()) {
                got.emplace_back(m.window, m.message, m.wParam, m.lParam);
            }
        }
        return got;
    }

    HWND m_first = nullptr;
    HWND m_second = nullptr;
    HWND m_child = nullptr;
};

constexpr LPARAM kLogOff = static_cast<LPARAM>(ENDSESSION_LOGOFF);

TEST_F(SessionTest, LogOffQueriesEveryTopLevelWindowThenEndsTheSession)
{
    SetHook([](HWND, UINT message, WPARAM, LPARAM, LRESULT* result) {
        *result = TRUE;
        return message == WM_QUERYENDSESSION;
    });
    EXPECT_TRUE(sim::EndSession(sim::SessionEnd::LogOff));
    using Step = std::tuple<HWND, UINT, WPARAM, LPARAM>;
    EXPECT_EQ(Got({WM_QUERYENDSESSION, WM_ENDSESSION}),
              (std::vector<Step>{{m_first, WM_QUERYENDSESSION, 0, kLogOff},
                                 {m_second, WM_QUERYENDSESSION, 0, kLogOff},
                                 {m_first, WM_ENDSESSION, TRUE, kLogOff},
                                 {m_second, WM_ENDSESSION, TRUE, kLogOff}}));
}

TEST_F(SessionTest, ShutdownCarriesNoLogOffFlag)
{
    SetHook([](HWND, UINT message, WPARAM, LPARAM, LRESULT* result) {
        *result = TRUE;
        return message == WM_QUERYENDSESSION;
    });
    EXPECT_TRUE(sim::EndSession(sim::SessionEnd::ShutDown));
    for (const auto& [window, message, wParam, lParam] : Got({WM_QUERYENDSESSION, WM_ENDSESSION})) {
        EXPECT_EQ(lParam, 0) << "message " << message;
    }
}

TEST_F(SessionTest, ARefusalStopsTheQueryAndCancelsForThoseThatAgreed)
{
    SetHook([this](HWND window, UINT message, WPARAM, LPARAM, LRESULT* result) {
        *result = window == m_first ? TRUE : FALSE;
        return message == WM_QUERYENDSESSION;
    });
    RegisterClass(L"Late");
    HWND last = CreateTopLevel(L"Late", WS_POPUP, 0, 0, 10, 10);
    SetWindowPos(last, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    ClearMessages();
    EXPECT_FALSE(sim::EndSession(sim::SessionEnd::LogOff));
    using Step = std::tuple<HWND, UINT, WPARAM, LPARAM>;
    EXPECT_EQ(Got({WM_QUERYENDSESSION, WM_ENDSESSION}),
              (std::vector<Step>{{m_first, WM_QUERYENDSESSION, 0, kLogOff},
                                 {m_second, WM_QUERYENDSESSION, 0, kLogOff},
                                 {m_first, WM_ENDSESSION, FALSE, kLogOff}}));
    DestroyWindow(last);
}

struct PowerCase
{
    const char* name;
    bool hibernate;
    bool personPresent;
    int asleepState; // SYSTEM_POWER_STATE while asleep
    std::vector<WPARAM> events;
};
Q57_PRINT_CASE_AS_NAME(PowerCase)

class PowerBroadcastTest : public SessionTest, public ::testing::WithParamInterface<PowerCase>
{
};

TEST_P(PowerBroadcastTest, SuspendBeforeTheDevicesSleepAndResumeAfterTheyWake)
{
    const PowerCase& c = GetParam();
    shelltest::InstallInterfaceDriver();
    void* device = shelltest::PlugInInterfaceDevice(GUID{0x1, 0x2, 0x3, {}}, L"0001");
    int stateAtSuspend = -1;
    int stateAtResume = -1;
    SetHook([&](HWND, UINT message, WPARAM wParam, LPARAM, LRESULT* result) {
        if (message == WM_POWERBROADCAST) {
            (wParam == PBT_APMSUSPEND ? stateAtSuspend : stateAtResume) =
                shelltest::SystemPowerStateNow();
        }
        *result = TRUE;
        return message == WM_POWERBROADCAST;
    });
    EXPECT_EQ(sim::SleepMachine(c.hibernate), 0);
    EXPECT_EQ(shelltest::SystemPowerStateNow(), c.asleepState);
    EXPECT_EQ(sim::WakeMachine(c.personPresent), 0);
    EXPECT_EQ(stateAtSuspend, 1) << "apps hear of the suspend while the machine works";
    EXPECT_EQ(stateAtResume, 1) << "and of the resume once it works again";
    std::vector<WPARAM> firstGot;
    std::vector<WPARAM> secondGot;
    for (const auto& [window, message, wParam, lParam] : Got({WM_POWERBROADCAST})) {
        EXPECT_EQ(lParam, 0);
        EXPECT_NE(window, m_child);
        (window == m_first ? firstGot : secondGot).push_back(wParam);
    }
    EXPECT_EQ(firstGot, c.events);
    EXPECT_EQ(secondGot, c.events);
    shelltest::UnplugInterfaceDevice(device);
}

// SYSTEM_POWER_STATE: 1 working, 4 sleeping (S3), 5 hibernating.
INSTANTIATE_TEST_SUITE_P(
    Wakes, PowerBroadcastTest,
    ::testing::Values(
        PowerCase{"SleepWokenByAPerson",
                  false,
                  true,
                  4,
                  {PBT_APMSUSPEND, PBT_APMRESUMEAUTOMATIC, PBT_APMRESUMESUSPEND}},
        PowerCase{"SleepWokenRemotely", false, false, 4, {PBT_APMSUSPEND, PBT_APMRESUMEAUTOMATIC}},
        PowerCase{"Hibernation",
                  true,
                  true,
                  5,
                  {PBT_APMSUSPEND, PBT_APMRESUMEAUTOMATIC, PBT_APMRESUMESUSPEND}}),
    sim::CaseName());

} // namespace
