// Removal and arrival of the device while the window is open, the unmap
// event at a device stop, and the waiters' registration.
#include "USBPan/tests/PanelFixture.h"

#include "USBPan/MainWindow.h"
#include "USBPan/PanelSettings.h"
#include "USBPan/resource.h"

#include "USBdrv/pnp/tests/SessionClient.h"

#include "shared/DrvCommand.h"
#include "shared/DrvControlGuid.h"

#include <dbt.h>

#include <sim/user_input.h>

namespace {

class DeviceChangeTest : public PanelFixture
{
protected:
    void SetUp() override
    {
        PanelFixture::SetUp();
        StartWithDevice();
    }

    // A device-interface notice as the system sends it for `path`.
    void Notify(WPARAM event, const std::wstring& path)
    {
        struct
        {
            DEV_BROADCAST_DEVICEINTERFACE_W header;
            WCHAR rest[260];
        } notice{};
        notice.header.dbcc_size = sizeof(notice);
        notice.header.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        notice.header.dbcc_classguid = GUID_DEVINTERFACE_DRVCONTROL;
        path.copy(notice.header.dbcc_name, 259);
        Post(WM_DEVICECHANGE, event, reinterpret_cast<LPARAM>(&notice));
    }

    bool StripsShown() const
    {
        return IsWindowVisible(GetDlgItem(m_window, IDC_FADER + STRIP_OUTPUT)) &&
               IsWindowVisible(GetDlgItem(m_window, IDC_FADER + STRIP_INPUT));
    }
};

TEST_F(DeviceChangeTest, RemovalDisablesThePanelAndArrivalBringsItAllBack)
{
    Choose(IDM_RATE_48000);
    ASSERT_TRUE(StripsShown());
    ASSERT_EQ(RunningWaiters(), 2);

    Unplug();
    EXPECT_EQ(Title(), L"q57mz v1.3  Disable");
    EXPECT_FALSE(TrayIconShown());
    EXPECT_FALSE(StripsShown());
    EXPECT_EQ(RunningWaiters(), 0);
    EXPECT_EQ(g_bDevicePresent, 0);
    // Commands are dropped while the device is away.
    Choose(IDM_RATE_96000);
    EXPECT_EQ(Panel().m_currentSet.block.sampleRate, 48000u);

    PlugIn();
    EXPECT_EQ(Title(), L"q57mz v1.3 ");
    EXPECT_TRUE(TrayIconShown());
    EXPECT_TRUE(StripsShown());
    EXPECT_EQ(RunningWaiters(), 2);
    // The stored record went to the new driver instance.
    EXPECT_EQ(paneltest::EngineSettings().sampleRate, 48000u);
    RunFor(std::chrono::milliseconds(20));
    EXPECT_TRUE(Checked(IDM_RATE_48000));
}

// The toggle flips its own state when clicked; the dropped command puts it
// back, so it never shows a mix the device does not have.
TEST_F(DeviceChangeTest, AMixClickWhileTheDeviceIsAwayLeavesTheToggleAsItWas)
{
    HWND mix = Panel().m_hMixToggle;
    Unplug();
    RECT rect{};
    GetClientRect(mix, &rect);
    sim::MoveMouseToClient(mix, rect.right / 2, rect.bottom / 2);
    sim::ClickMouseButton(sim::MouseButton::Left);
    Idle();
    EXPECT_EQ(SendMessageW(mix, BM_GETCHECK, 0, 0), 0);
    EXPECT_EQ(Panel().m_currentSet.block.mixCh34ToCh12, 0u);
    PlugIn();
    EXPECT_EQ(paneltest::EngineSettings().mixCh34ToCh12, 0u);
}

TEST_F(DeviceChangeTest, TheMenuReloadOfEveryArrivalKeepsAlwaysOnTopChecked)
{
    Choose(IDM_ALWAYS_ON_TOP);
    for (int round = 0; round < 3; ++round) {
        Unplug();
        PlugIn();
        EXPECT_TRUE(Checked(IDM_ALWAYS_ON_TOP)) << round;
    }
    // A menu no window holds would fail the machine's end-of-test check.
}

TEST_F(DeviceChangeTest, AnotherUnitsRemovalLeavesThePanelsDeviceOpen)
{
    Notify(DBT_DEVICEREMOVECOMPLETE, L"\\\\?\\USB#VID_5157&PID_0005#other#{c4fd6e98}");
    EXPECT_EQ(g_bDevicePresent, 1);
    EXPECT_TRUE(TrayIconShown());
    EXPECT_EQ(RunningWaiters(), 2);
    Choose(IDM_RATE_48000);
    EXPECT_EQ(paneltest::EngineSettings().sampleRate, 48000u);
}

TEST_F(DeviceChangeTest, AnArrivalWhileTheDeviceIsOpenOpensNothingMore)
{
    const size_t views = paneltest::UserViews();
    Notify(DBT_DEVICEARRIVAL, paneltest::ControlPath());
    EXPECT_EQ(paneltest::UserViews(), views);
    EXPECT_EQ(RunningWaiters(), 2);
}

// The main thread, not the waiter, drops the mapping; with the device
// still answering it maps the block again at once (a new token).
TEST_F(DeviceChangeTest, TheUnmapEventIsActedOnByTheMainThreadWhileThePollRuns)
{
    ASSERT_NE(Panel().m_pStatus, nullptr);
    const uint64_t token = Panel().m_statusToken;
    const size_t views = paneltest::UserViews();
    Choose(IDM_RATE_48000);
    paneltest::SignalPanelUnmapEvent();
    RunFor(std::chrono::milliseconds(100));
    EXPECT_NE(Panel().m_pStatus, nullptr);
    EXPECT_NE(Panel().m_statusToken, token);
    EXPECT_TRUE(paneltest::PanelStatusMapped());
    EXPECT_EQ(paneltest::UserViews(), views);
    EXPECT_EQ(RunningWaiters(), 2);
    EXPECT_EQ(StoredMixer().block.sampleRate, 48000u);
}

// A rebalance: the panel sees the stop's unmap event, the removal and the
// arrival only after the device has started again.
TEST_F(DeviceChangeTest, AStopAndStartOfTheDeviceEndsWithOneMappingAndBothWaiters)
{
    const size_t views = paneltest::UserViews();
    paneltest::StopAndStartDevice();
    RunFor(std::chrono::milliseconds(100));
    EXPECT_TRUE(paneltest::PanelStatusMapped());
    EXPECT_NE(Panel().m_pStatus, nullptr);
    EXPECT_EQ(paneltest::UserViews(), views);
    EXPECT_EQ(RunningWaiters(), 2);
    EXPECT_EQ(g_bDevicePresent, 1);
}

TEST_F(DeviceChangeTest, AWaiterWhoseRegistrationIsRefusedIsEndedAtOnce)
{
    ClosePanel();
    // Another process holds the panel's unmap event slot.
    drvtest::CSessionClient other("other-panel", paneltest::ControlPath());
    ASSERT_TRUE(other.SetUnmapEvent());
    StartPanel();
    EXPECT_EQ(RunningWaiters(), 1);
    Unplug();
    EXPECT_EQ(RunningWaiters(), 0);
    other.Exit();
    PlugIn();
    EXPECT_EQ(RunningWaiters(), 2);
}

} // namespace
