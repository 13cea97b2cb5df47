// The firmware's channel: opened with the device, found later by the
// installed driver's numbers, lost on a failed write; register state counts
// as applied only once it reached the firmware.
#include "USBPan/tests/PanelDeviceFixture.h"

#include "USBPan/PanelSettings.h"

namespace {

constexpr uint32_t kVendor = 0x5157;
constexpr uint32_t kProduct = 0x0005;

class PanelHidTest : public PanelDeviceFixture
{
protected:
    static DrvSet Stored()
    {
        DrvSet record = Factory();
        record.deviceStrips[STRIP_OUTPUT] = {0, 120, 110};
        record.deviceStrips[STRIP_INPUT] = {0, 70, 60};
        return record;
    }

    void SetUp() override
    {
        PanelDeviceFixture::SetUp();
        StoreMixer(Stored());
    }

    // What the firmware gets when the channel comes after the settings.
    static Writes SyncAndFullStrips(const DrvSet& record)
    {
        Writes expected = {SyncRegister()};
        const Writes strips = FullStrips(record);
        expected.insert(expected.end(), strips.begin(), strips.end());
        expected.push_back(ApplyRegister());
        return expected;
    }
};

TEST_F(PanelHidTest, AChannelFoundLaterByTheDriversNumbersGetsEveryStrip)
{
    Panel().m_hidProductId = 0x0077;
    ASSERT_TRUE(Open());
    EXPECT_TRUE(TakeWrites().empty());
    EXPECT_EQ(Panel().m_revisionA, 0);
    EXPECT_EQ(Panel().m_rate96kEnabled, 0u);
    // Settings and latency reached the driver all the same.
    EXPECT_EQ(paneltest::EngineSettings().sampleRate, 44100u);

    EXPECT_TRUE(Panel().MatchHidDevice(m_main, kVendor, kProduct));
    EXPECT_EQ(Panel().m_hidProductId, kProduct);
    EXPECT_EQ(Panel().m_revisionA, 1);
    EXPECT_EQ(Panel().m_rate96kEnabled, 1u);
    EXPECT_EQ(TakeWrites(), SyncAndFullStrips(Stored()));
}

TEST_F(PanelHidTest, MatchingAnOpenChannelSendsOnlyTheSync)
{
    ASSERT_TRUE(Open());
    TakeWrites();
    EXPECT_TRUE(Panel().MatchHidDevice(m_main, 0, 0));
    EXPECT_EQ(TakeWrites(), Writes{SyncRegister()});
}

TEST_F(PanelHidTest, ZeroNumbersKeepTheDefaults)
{
    ASSERT_TRUE(Open());
    Panel().MatchHidDevice(m_main, kVendor, 0);
    EXPECT_EQ(Panel().m_hidVendorId, HID_DEFAULT_VENDOR_ID);
    EXPECT_EQ(Panel().m_hidProductId, HID_DEFAULT_PRODUCT_ID);
}

TEST_F(PanelHidTest, AFailedOpenSetsNoRevisionFlagAndKeeps96kRefused)
{
    paneltest::FailHidOpensForWriting(true);
    ASSERT_TRUE(Open());
    EXPECT_EQ(Panel().m_revisionA, 0);
    EXPECT_EQ(Panel().m_rate96kEnabled, 0u);
    EXPECT_FALSE(Panel().MatchHidDevice(m_main, kVendor, kProduct));
    EXPECT_EQ(Panel().m_revisionA, 0);
    EXPECT_EQ(Panel().m_rate96kEnabled, 0u);
    EXPECT_TRUE(TakeWrites().empty());

    paneltest::FailHidOpensForWriting(false);
    EXPECT_TRUE(Panel().MatchHidDevice(m_main, kVendor, kProduct));
    EXPECT_EQ(Panel().m_rate96kEnabled, 1u);
    EXPECT_EQ(TakeWrites(), SyncAndFullStrips(Stored()));
}

TEST_F(PanelHidTest, AfterAFailedWriteTheReopenedChannelGetsWhatWasMissed)
{
    ASSERT_TRUE(Open());
    TakeWrites();
    paneltest::FailFirmwareWrites(1);
    Panel().SetStripLevels(STRIP_OUTPUT, 50, 60);
    Panel().Apply(m_main);
    Panel().SetStripLevels(STRIP_INPUT, 40, 30);
    Panel().Apply(m_main);
    EXPECT_TRUE(TakeWrites().empty());
    EXPECT_EQ(Panel().SendHidCommand(HIDREG_APPLY, 1), FALSE);

    EXPECT_TRUE(Panel().MatchHidDevice(m_main, 0, 0));
    DrvSet now = Stored();
    now.deviceStrips[STRIP_OUTPUT] = {0, 50, 60};
    now.deviceStrips[STRIP_INPUT] = {0, 40, 30};
    EXPECT_EQ(TakeWrites(), SyncAndFullStrips(now));
}

TEST_F(PanelHidTest, EachRegisterCommandIsFollowedByAFiveMillisecondGap)
{
    ASSERT_TRUE(Open());
    const DWORD before = GetTickCount();
    Panel().SetStripLevels(STRIP_OUTPUT, 1, 2);
    Panel().Apply(m_main);
    EXPECT_GE(GetTickCount() - before, 3 * HID_COMMAND_GAP_MS);
    // Without a channel nothing is sent and nothing waits.
    Panel().CloseDevice();
    const DWORD closed = GetTickCount();
    EXPECT_EQ(Panel().SendHidCommand(HIDREG_APPLY, 1), FALSE);
    EXPECT_EQ(GetTickCount(), closed);
}

} // namespace
