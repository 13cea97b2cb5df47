// The 33 ms poll: the meters follow the device's input, driver-side changes
// of rate and buffer number are adopted, and the buffer size the driver
// reports is taken only when it names a supported size.
#include "USBPan/tests/PanelDeviceFixture.h"

#include "USBPan/ChannelStrip.h"
#include "USBPan/PanelSettings.h"
#include "controls/ControlKit.h"
#include "USBdrv/pnp/tests/SessionClient.h"

#include <sim/clock.h>

#include <cmath>

namespace {

int Pixels(int level)
{
    return static_cast<int>(std::ceil(static_cast<float>(level) * (145.0f / 127.0f)));
}

// The poll on a status block of the test's own, without a device.
class MeterTest : public PanelWindowFixture
{
protected:
    void SetUp() override
    {
        PanelWindowFixture::SetUp();
        m_panel = std::make_unique<CPanel>(m_instance, m_main);
        m_panel->m_pStatus = &m_status;
        m_panel->ShowStrips(SW_SHOWNORMAL);
        g_bDevicePresent = 1;
        for (CChannelStrip* strip : m_panel->m_pStrips) {
            m_spy.Watch(strip->m_hMeterLeft);
            m_spy.Watch(strip->m_hMeterRight);
        }
    }

    void TearDown() override
    {
        g_bDevicePresent = 0;
        m_panel->m_pStatus = nullptr;
        m_panel.reset();
        PanelWindowFixture::TearDown();
    }

    void Peaks(int8_t outLeft, int8_t outRight, int8_t inLeft, int8_t inRight)
    {
        m_status.outputPeaks[0] = outLeft;
        m_status.outputPeaks[1] = outRight;
        m_status.inputPeaks[0] = inLeft;
        m_status.inputPeaks[1] = inRight;
    }

    // The one level each meter was sent by the last poll.
    std::vector<LPARAM> Shown(int32_t strip)
    {
        std::vector<LPARAM> shown;
        for (HWND meter :
             {m_panel->m_pStrips[strip]->m_hMeterLeft, m_panel->m_pStrips[strip]->m_hMeterRight}) {
            const auto levels = m_spy.Take(meter, WM_SETLEVEL);
            shown.push_back(levels.size() == 1 ? levels[0].lParam : -1000);
        }
        return shown;
    }

    DrvStatus m_status = {};
    std::unique_ptr<CPanel> m_panel;
};

TEST(DecayPeakTest, FollowsARisingPeakAndFallsByTwo)
{
    EXPECT_EQ(DecayPeak(100, 0), 100);
    EXPECT_EQ(DecayPeak(90, 100), 98);
    EXPECT_EQ(DecayPeak(98, 98), 98);
    EXPECT_EQ(DecayPeak(0, 3), 1);
    EXPECT_EQ(DecayPeak(0, 2), 1);
    EXPECT_EQ(DecayPeak(0, 1), 0);
}

TEST_F(MeterTest, PeaksLightTheirMetersAndFallBackByTwoPerPoll)
{
    const int8_t peaks[] = {100, 90, 90, 1};
    const LPARAM lit[] = {115, 112, 110, 108};
    for (size_t i = 0; i < 4; ++i) {
        Peaks(peaks[i], 127, peaks[i], 1);
        EXPECT_EQ(m_panel->PollStatus(m_main), 0);
        EXPECT_EQ(Shown(STRIP_INPUT), (std::vector<LPARAM>{lit[i], 2}));
        EXPECT_EQ(Shown(STRIP_OUTPUT), (std::vector<LPARAM>{lit[i], 145}));
    }
    EXPECT_EQ(m_status.panelFlag, 1u);
}

TEST_F(MeterTest, EachMeterShowsItsOwnChannel)
{
    Peaks(10, 20, 30, 40);
    m_panel->PollStatus(m_main);
    EXPECT_EQ(Shown(STRIP_INPUT), (std::vector<LPARAM>{Pixels(30), Pixels(40)}));
    EXPECT_EQ(Shown(STRIP_OUTPUT), (std::vector<LPARAM>{Pixels(10), Pixels(20)}));
}

TEST_F(MeterTest, NothingIsFedWhileTheDeviceIsAbsentOrTheBlockUnmapped)
{
    Peaks(100, 100, 100, 100);
    g_bDevicePresent = 0;
    EXPECT_EQ(m_panel->PollStatus(m_main), 0);
    g_bDevicePresent = 1;
    m_panel->m_pStatus = nullptr;
    EXPECT_EQ(m_panel->PollStatus(m_main), 0);
    EXPECT_EQ(Shown(STRIP_INPUT), (std::vector<LPARAM>{-1000, -1000}));
    EXPECT_EQ(m_status.panelFlag, 0u);
}

// Three seconds of polls with the meters drawn straight to the screen: the
// machine's end-of-test check holds them to every DC given back and every
// bitmap deselected.
TEST_F(MeterTest, DrawingTheMetersEveryPollLeavesNoDeviceContextBehind)
{
    ShowWindow(m_panel->m_hVrloWindow, SW_SHOW);
    for (int tick = 0; tick < 90; ++tick) {
        const int8_t level = static_cast<int8_t>((tick * 37) % 128);
        Peaks(level, static_cast<int8_t>(127 - level), level, static_cast<int8_t>(level / 2));
        m_panel->PollStatus(m_main);
        UpdateWindow(m_main);
    }
    for (CChannelStrip* strip : m_panel->m_pStrips) {
        EXPECT_EQ(m_spy.Take(strip->m_hMeterLeft, WM_SETLEVEL).size(), 90u);
        EXPECT_EQ(m_spy.Take(strip->m_hMeterRight, WM_SETLEVEL).size(), 90u);
    }
}

class PanelStatusTest : public PanelDeviceFixture
{
protected:
    void SetUp() override
    {
        PanelDeviceFixture::SetUp();
        ASSERT_TRUE(Open());
    }

    // An ASIO host in its own process with both pairs running, so that the
    // engine streams and meters; null when it could not start.
    static std::unique_ptr<drvtest::CSessionClient> StreamingHost()
    {
        auto host = std::make_unique<drvtest::CSessionClient>("host", paneltest::ControlPath());
        if (!host->MapStatus(true) || !host->StartAsio(0x3, 0x3, paneltest::EngineLatency())) {
            return nullptr;
        }
        return host;
    }
};

TEST_F(PanelStatusTest, TheInputMetersFollowTheDevicesInput)
{
    for (CChannelStrip* strip : Panel().m_pStrips) {
        m_spy.Watch(strip->m_hMeterLeft);
    }
    std::unique_ptr<drvtest::CSessionClient> host;
    Detached([&] { host = StreamingHost(); });
    ASSERT_TRUE(host);
    paneltest::FeedInputTone(0.5);
    sim::Advance(std::chrono::milliseconds(100));
    Panel().PollStatus(m_main);
    const int peak = Panel().m_pStatus->inputPeaks[0];
    EXPECT_GT(peak, 50);
    EXPECT_LT(peak, 80);
    const auto shown = m_spy.Take(Panel().m_pStrips[STRIP_INPUT]->m_hMeterLeft, WM_SETLEVEL);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].lParam, Pixels(peak));
    // Silence lets the meter fall back two steps per poll.
    paneltest::FeedInputTone(0.0);
    sim::Advance(std::chrono::milliseconds(100));
    Panel().PollStatus(m_main);
    const auto fallen = m_spy.Take(Panel().m_pStrips[STRIP_INPUT]->m_hMeterLeft, WM_SETLEVEL);
    ASSERT_EQ(fallen.size(), 1u);
    EXPECT_EQ(fallen[0].lParam, Pixels(peak - 2));
    Detached([&] { host.reset(); });
}

TEST_F(PanelStatusTest, ARateSetByAnAsioHostIsAdoptedAndSentBack)
{
    Detached([] {
        drvtest::CSessionClient host("host", paneltest::ControlPath());
        DrvCommand rate =
            drvtest::CSessionClient::Command(DRVCLASS_ASIO, DRVCMD_ASIO_SET_SAMPLE_RATE);
        rate.sampleRate = 48000;
        EXPECT_TRUE(host.Send(&rate));
    });
    EXPECT_EQ(Panel().PollStatus(m_main), 1);
    EXPECT_EQ(Current().block.sampleRate, 48000u);
    EXPECT_EQ(Panel().m_appliedSet.block.sampleRate, 48000u);
    EXPECT_EQ(paneltest::EngineSettings().sampleRate, 48000u);
    EXPECT_EQ(Panel().PollStatus(m_main), 0);
}

TEST_F(PanelStatusTest, ABufferNumberChangedUnderThePanelGoesIntoBothCopies)
{
    Detached([] {
        drvtest::CSessionClient other("other", paneltest::ControlPath());
        EXPECT_TRUE(other.ApplySettings(44100, 256, 5));
    });
    EXPECT_EQ(Panel().GetBufferNumber(), 5u);
    EXPECT_EQ(Current().block.bufferNumber, 5u);
    EXPECT_EQ(Panel().PollStatus(m_main), 0);
}

TEST_F(PanelStatusTest, ARefusedBufferSizeChangeLeavesTheDriversValue)
{
    std::unique_ptr<drvtest::CSessionClient> host;
    Detached([&] { host = StreamingHost(); });
    ASSERT_TRUE(host);
    EXPECT_FALSE(Panel().SetLatency(512));
    EXPECT_EQ(Current().block.latency, 512u);
    EXPECT_EQ(Panel().ReadLatency(), 256u);
    EXPECT_EQ(Current().block.latency, 256u);
    EXPECT_EQ(Panel().m_appliedSet.block.latency, 256u);
    Detached([&] { host.reset(); });
}

TEST_F(PanelStatusTest, AFailedBufferSizeReadKeepsTheUsersBufferSize)
{
    ASSERT_TRUE(Panel().SetLatency(128));
    EXPECT_EQ(Panel().ReadLatency(), 128u);
    Detached(&paneltest::Unplug);
    EXPECT_EQ(Panel().ReadLatency(), 0u);
    EXPECT_EQ(Current().block.latency, 128u);
    EXPECT_EQ(Panel().m_appliedSet.block.latency, 128u);
    // Sent again, the user's size is what the driver gets.
    Panel().SendDrvSet();
    EXPECT_EQ(Current().block.latency, 128u);
}

} // namespace
