// A level register sent through the channel changes what the device plays:
// an ASIO client streams a constant through the real driver, and the
// device's recorded output follows the output registers once applied.
#include "devaccess/HidApp.h"
#include "devaccess/tests/RegisterCommand.h"

#include "USBdrv/pnp/tests/SessionClient.h"
#include "devaccess/tests/DriverSide.h"
#include "platform/setupapi/tests/usb_plug.h"

#include <sim/clock.h>
#include <sim/hid_device.h>
#include <sim/processes.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>

namespace hidapptest {
namespace {

constexpr int32_t kSample = 0x40000000; // half of full scale, left-justified
constexpr UCHAR kLevelBase = 0x7F;
constexpr UCHAR kOutputUnity = kLevelBase + 128;

int32_t Constant(uint32_t, uint32_t, void*)
{
    return kSample;
}

class HidAppLevelTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_path = PlugInWithDriver();
        ASSERT_FALSE(m_path.empty());
        sim::RunInProcess(m_panel, [&] { m_app = std::make_unique<CHidApp>(); });
        bool opened = false;
        sim::RunInProcess(m_panel, [&] { opened = m_app->Open(0x5157, 0x0005); });
        ASSERT_TRUE(opened);
    }

    void TearDown() override
    {
        sim::RunInProcess(m_panel, [&] { m_app.reset(); });
        sim::ExitProcess(m_panel);
        if (hidtest::UsbAudioPlugged()) {
            hidtest::UnplugUsbAudio();
        }
    }

    void Send(UCHAR registerNumber, UCHAR value)
    {
        bool sent = false;
        sim::RunInProcess(m_panel,
                          [&] { sent = m_app->SendCommand(RegisterCommand(registerNumber, value)); });
        ASSERT_TRUE(sent);
    }

    // Streams the constant for `ms` of clock time, one output half per period.
    void Stream(drvtest::CSessionClient& asio, int ms)
    {
        for (int i = 0; i < ms; ++i) {
            sim::Advance(std::chrono::milliseconds(1));
            if (asio.WaitForPeriod(0)) {
                ASSERT_TRUE(asio.OutputReady(m_half, &Constant, nullptr));
                m_half ^= 1;
            }
        }
    }

    // The last recorded frame's left and right samples.
    static std::pair<int32_t, int32_t> LastFrame()
    {
        const std::vector<int32_t> recorded = RecordedOutput();
        if (recorded.size() < 2) {
            return {0, 0};
        }
        return {recorded[recorded.size() - 2], recorded.back()};
    }

    std::wstring m_path;
    sim::Process m_panel = sim::CreateProcess("panel");
    std::unique_ptr<CHidApp> m_app;
    uint32_t m_half = 0;
};

TEST_F(HidAppLevelTest, TheOutputRegistersSetTheLevelOfWhatTheDevicePlaysAtTheApply)
{
    drvtest::CSessionClient asio("host", m_path);
    ASSERT_TRUE(asio.MapStatus(true));
    ASSERT_TRUE(asio.StartAsio(0x3, 0, DriverLatency()));
    Stream(asio, 100);
    const auto [left, right] = LastFrame();
    ASSERT_NE(left, 0) << "nothing reached the device";
    EXPECT_EQ(left, right);

    // Left 12 steps of 0.5 dB down, right muted; nothing changes before the apply.
    Send(sim::kHidRegOutLeft, kOutputUnity - 12);
    Send(sim::kHidRegOutRight, 0);
    ClearRecordedOutput();
    Stream(asio, 20);
    EXPECT_EQ(LastFrame(), std::make_pair(left, right));

    Send(sim::kHidRegApply, 1);
    ClearRecordedOutput();
    Stream(asio, 20);
    const auto [softer, muted] = LastFrame();
    EXPECT_NEAR(softer, left * std::pow(10.0, -6.0 / 20.0), std::abs(left) * 1e-3);
    EXPECT_EQ(muted, 0);

    asio.Exit();
}

} // namespace
} // namespace hidapptest
