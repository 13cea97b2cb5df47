// Start-up with and without the device, the single instance, the tray icon
// and the end of the session.
#include "USBPan/tests/PanelFixture.h"

#include "USBPan/MainWindow.h"
#include "USBPan/StartUp.h"
#include "USBPan/TrayIcon.h"
#include "USBPan/resource.h"

#include "shared/DrvCommand.h"

#include <sim/programs.h>
#include <sim/session.h>
#include <sim/shell.h>

#include <gmock/gmock.h>

#include "platform/testmain/case_name.h"

namespace {

using StartUpTest = PanelFixture;

TEST_F(StartUpTest, WithTheDevicePresentTheWindowStartsHiddenWithItsTrayIconAndWaiters)
{
    PlugIn();
    StartPanel();
    ASSERT_NE(m_window, nullptr);
    EXPECT_FALSE(Visible());
    // The installed driver's version 1.3 names the window, with a blank.
    EXPECT_EQ(Title(), L"q57mz v1.3 ");
    EXPECT_TRUE(TrayIconShown());
    EXPECT_TRUE(EventThreadsRunning());
    EXPECT_TRUE(paneltest::PanelStatusMapped());
    EXPECT_TRUE(paneltest::PanelEventRegistered(DRVCMD_PANEL_SET_UNMAP_EVENT));
    EXPECT_TRUE(paneltest::PanelEventRegistered(DRVCMD_PANEL_SET_INPUT_LOST_EVENT));
    // The whole stored (here: factory) record reached the driver.
    EXPECT_EQ(paneltest::EngineSettings().sampleRate, 44100u);
    EXPECT_EQ(paneltest::EngineLatency(), 256u);
}

TEST_F(StartUpTest, WithoutTheDeviceTheTitleSaysDisableUntilTheDeviceArrives)
{
    StartPanel();
    ASSERT_NE(m_window, nullptr);
    EXPECT_EQ(Title(), L"q57mz v1.3 Disable");
    EXPECT_FALSE(TrayIconShown());
    EXPECT_FALSE(EventThreadsRunning());

    PlugIn();
    EXPECT_EQ(Title(), L"q57mz v1.3 ");
    EXPECT_TRUE(TrayIconShown());
    EXPECT_TRUE(EventThreadsRunning());
    EXPECT_TRUE(paneltest::PanelStatusMapped());
    // The firmware was resynchronised with the stored settings.
    EXPECT_THAT(paneltest::FirmwareWrites(),
                ::testing::Contains(paneltest::RegisterWrite{HIDREG_SYNC, 0}));
}

TEST_F(StartUpTest, ASecondStartAsksTheFirstToShowItselfAndEnds)
{
    PlugIn();
    StartPanel();
    ASSERT_FALSE(Visible());
    const uint32_t second = StartPanel();
    EXPECT_NE(second, m_panel);
    EXPECT_EQ(sim::WaitForProgramEnd(second), 0);
    Idle();
    EXPECT_TRUE(Visible());
    EXPECT_EQ(GetForegroundWindow(), m_window);
}

TEST_F(StartUpTest, AClickOnTheTrayIconShowsTheWindow)
{
    PlugIn();
    StartPanel();
    for (sim::MouseButton button : {sim::MouseButton::Left, sim::MouseButton::Right}) {
        ShowWindow(m_window, SW_HIDE);
        ASSERT_TRUE(sim::ClickTrayIcon(m_window, TRAY_ICON_ID, button));
        Idle();
        EXPECT_TRUE(Visible());
        EXPECT_EQ(GetForegroundWindow(), m_window);
    }
}

TEST_F(StartUpTest, TheTrayIconComesBackWhenTheShellRestartsEvenWithoutTheDevice)
{
    StartPanel();
    ASSERT_FALSE(TrayIconShown());
    sim::RestartShell();
    Idle();
    EXPECT_TRUE(TrayIconShown());
}

TEST_F(StartUpTest, CloseBoxAndExitOnlyHideTheWindowAndSaveItsPosition)
{
    PlugIn();
    StartPanel();
    for (UINT id : {IDM_EXIT, IDM_CLOSE_WINDOW}) {
        Post(WM_SHOWPANEL, 0, SHOWPANEL_LPARAM);
        MoveWindow(m_window, 40 + id % 7, 30, 300, 300, FALSE);
        Choose(id);
        EXPECT_FALSE(Visible()) << id;
        int x = -1;
        ReadPanelValue(L"WinX", &x, sizeof(x));
        EXPECT_EQ(x, 40 + static_cast<int>(id % 7));
    }
    Post(WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_TRUE(PanelRunning());
    EXPECT_NE(g_pPanel, nullptr);
}

TEST_F(StartUpTest, LogOffShutsThePanelDownAndACancelledOneDoesNot)
{
    PlugIn();
    StartPanel();
    Post(WM_ENDSESSION, FALSE, 0);
    EXPECT_NE(g_pPanel, nullptr);
    EXPECT_TRUE(EventThreadsRunning());

    HWND popup = Panel().m_hVrloWindow;
    Choose(IDM_VIRELO);
    ASSERT_TRUE(IsWindowVisible(popup));
    ASSERT_TRUE(sim::EndSession(sim::SessionEnd::LogOff));
    Idle();
    EXPECT_EQ(g_pPanel, nullptr);
    EXPECT_FALSE(EventThreadsRunning());
    EXPECT_FALSE(paneltest::PanelStatusMapped());
    // The popup went before the record it edits.
    EXPECT_FALSE(IsWindow(popup));
    // Menus and timers no longer reach the device.
    RunFor(std::chrono::milliseconds(100));
    Choose(IDM_RATE_48000);
    EXPECT_EQ(paneltest::EngineSettings().sampleRate, 44100u);
}

struct SwitchCase
{
    const char* name;
    const wchar_t* commandLine;
    bool isDefault;
};
Q57_PRINT_CASE_AS_NAME(SwitchCase)

class DefaultSwitchTest : public ::testing::TestWithParam<SwitchCase>
{
};

TEST_P(DefaultSwitchTest, OnlyOneExactArgumentCounts)
{
    EXPECT_EQ(IsDefaultSwitch(GetParam().commandLine), GetParam().isDefault);
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, DefaultSwitchTest,
    ::testing::Values(SwitchCase{"exact", L"q57MZUSBPan.exe /default", true},
                      SwitchCase{"quoted_program", L"\"C:\\P F\\q57MZUSBPan.exe\" /default", true},
                      SwitchCase{"other_case", L"q57MZUSBPan.exe /Default", false},
                      SwitchCase{"trailing_blank", L"q57MZUSBPan.exe \"/default \"", false},
                      SwitchCase{"second_argument", L"q57MZUSBPan.exe /default x", false},
                      SwitchCase{"none", L"q57MZUSBPan.exe", false}),
    sim::CaseName());

} // namespace
