// The device listener: a fresh device list at its start and at every
// arrival and removal of a control interface, the older lists released in
// turn, the other device-change events only traced, and a clean stop when
// no device is left.
#include "devaccess/DeviceListener.h"

#include "devaccess/DrvControl.h"
#include "devaccess/tests/ClientProcess.h"
#include "devaccess/tests/ControlDriverSide.h"
#include "devaccess/tests/PeerInterfaces.h"

#include "shared/DrvControlGuid.h"

#include <dbt.h>

#include <sim/debug_output.h>
#include <sim/message_loop.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace devtest {
namespace {

struct Report
{
    CDrvControl* devices;
    int32_t count;
};

void RecordReport(void* context, CDrvControl* devices)
{
    // Open on a list that holds interfaces only counts them.
    static_cast<std::vector<Report>*>(context)->push_back(
        {devices, devices != nullptr ? devices->Open() : 0});
}

class DeviceListenerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        InstallPeerDriver();
        PlugInRealDevice();
    }

    void TearDown() override
    {
        m_client.Run([] { StopDeviceListener(); });
        m_client.Exit();
        if (RealDevicePlugged()) {
            UnplugRealDevice();
        }
        UnplugPeers();
    }

    bool Start()
    {
        return m_client.Run([&] {
            return StartDeviceListener(&RecordReport, &m_reports, GUID_DEVINTERFACE_DRVCONTROL);
        });
    }

    void Dispatch()
    {
        m_client.Run([] { sim::DispatchPendingMessages(); });
    }

    HWND ListenerWindow()
    {
        return m_client.Run([] { return FindWindowW(L"DeviceListener", nullptr); });
    }

    CClientProcess m_client{"panel"};
    std::vector<Report> m_reports;
};

TEST_F(DeviceListenerTest, StartReportsTheDevicesFoundNow)
{
    ASSERT_TRUE(Start());
    ASSERT_EQ(m_reports.size(), 1u);
    EXPECT_EQ(m_reports[0].count, 1);
    EXPECT_NE(ListenerWindow(), nullptr);
    EXPECT_EQ(RealDeviceHandles(), 1);
}

TEST_F(DeviceListenerTest, EachArrivalBringsAFreshListAndTheOldestIsReleased)
{
    ASSERT_TRUE(Start());
    const int first = PlugInPeer({});
    Dispatch();
    ASSERT_EQ(m_reports.size(), 2u);
    EXPECT_EQ(m_reports[1].count, 2);
    EXPECT_NE(m_reports[1].devices, m_reports[0].devices);
    // Two lists are held: the start's and the arrival's.
    EXPECT_EQ(RealDeviceHandles(), 2);
    EXPECT_EQ(PeerHandles(first), 1);

    PlugInPeer({});
    Dispatch();
    ASSERT_EQ(m_reports.size(), 3u);
    EXPECT_EQ(m_reports[2].count, 3);
    // The start's list went to make room.
    EXPECT_EQ(RealDeviceHandles(), 2);
    EXPECT_EQ(PeerHandles(first), 2);
}

TEST_F(DeviceListenerTest, OtherEventsAreOnlyTracedAndTheTimerDoesNothing)
{
    ASSERT_TRUE(Start());
    HWND window = ListenerWindow();
    ASSERT_NE(window, nullptr);
    m_client.Run([&] {
        EXPECT_EQ(SendMessageW(window, WM_DEVICECHANGE, DBT_CONFIGCHANGED, 0), TRUE);
        EXPECT_EQ(SendMessageW(window, WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0), TRUE);
        SendMessageW(window, WM_TIMER, IDT_LISTENER, 0);
    });
    std::vector<std::string> texts;
    for (const sim::DebugLine& line : sim::DebugLines()) {
        texts.push_back(line.text);
    }
    EXPECT_NE(std::find(texts.begin(), texts.end(), "DBT_CONFIGCHANGED"), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "DBT_DEVNODES_CHANGED"), texts.end());
    EXPECT_EQ(m_reports.size(), 1u);
}

TEST_F(DeviceListenerTest, WhenNoDeviceIsLeftItSaysSoAndStops)
{
    ASSERT_TRUE(Start());
    UnplugRealDevice();
    Dispatch();
    ASSERT_EQ(m_reports.size(), 2u);
    EXPECT_EQ(m_reports[1].devices, nullptr);
    EXPECT_EQ(ListenerWindow(), nullptr);
    // Every list was released, so the removal could end.
    EXPECT_FALSE(RealDeviceInTree());
}

TEST_F(DeviceListenerTest, StopReleasesTheListsAndTheWindow)
{
    ASSERT_TRUE(Start());
    m_client.Run([] { StopDeviceListener(); });
    EXPECT_EQ(ListenerWindow(), nullptr);
    EXPECT_EQ(RealDeviceHandles(), 0);
    // A later start works again.
    ASSERT_TRUE(Start());
    EXPECT_EQ(m_reports.size(), 2u);
}

} // namespace
} // namespace devtest
