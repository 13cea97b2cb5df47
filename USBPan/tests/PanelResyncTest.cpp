// Opening the device: the stored settings, brought into range, reach the
// driver's engine and the device's firmware in full.
#include "USBPan/tests/PanelDeviceFixture.h"

#include "USBPan/ChannelStrip.h"
#include "USBPan/PanelSettings.h"

#include <cstring>

namespace {

class PanelResyncTest : public PanelDeviceFixture
{
protected:
    static DrvSet Custom()
    {
        DrvSet record = Factory();
        record.wheelStep = 4;
        record.block.sampleRate = 48000;
        record.block.latency = 128;
        record.block.bufferNumber = 3;
        record.block.mixCh34ToCh12 = 1;
        record.deviceStrips[STRIP_OUTPUT] = {0, 100, 110};
        record.deviceStrips[STRIP_INPUT] = {0, 90, 70};
        return record;
    }
};

TEST_F(PanelResyncTest, OpeningSendsTheStoredSettingsToTheEngineAndTheFirmware)
{
    StoreMixer(Custom());
    ASSERT_TRUE(Open());
    const DrvSetBlock engine = paneltest::EngineSettings();
    EXPECT_EQ(engine.sampleRate, 48000u);
    EXPECT_EQ(engine.bufferNumber, 3u);
    EXPECT_EQ(engine.mixCh34ToCh12, 1u);
    EXPECT_EQ(paneltest::EngineLatency(), 128u);
    Writes expected = FullStrips(Custom());
    expected.insert(expected.end(), {ApplyRegister(), SyncRegister()});
    EXPECT_EQ(TakeWrites(), expected);
    EXPECT_EQ(Current().wheelStep, 4u);
    EXPECT_EQ(std::memcmp(&Panel().m_appliedSet, &Panel().m_currentSet, sizeof(DrvSet)), 0);
    EXPECT_EQ(Panel().m_revisionA, 1);
    EXPECT_EQ(Panel().m_rate96kEnabled, 1u);
    // The strips show the stored levels and are shown.
    const CChannelStrip& output = *Panel().m_pStrips[STRIP_OUTPUT];
    EXPECT_TRUE(IsWindowVisible(output.m_hFader));
    EXPECT_EQ(SendMessageW(output.m_hFader, SBM_GETPOS, 0, 0), MAKELPARAM(100, 110));
    EXPECT_EQ(SendMessageW(Panel().m_hMixToggle, BM_GETCHECK, 0, 0), 1);
}

TEST_F(PanelResyncTest, TheDefaultSwitchKeepsTheFactoryValuesOnlyOnce)
{
    StoreMixer(Custom());
    g_bDefaultSwitch = 1;
    ASSERT_TRUE(Open());
    EXPECT_EQ(g_bDefaultSwitch, 0);
    EXPECT_EQ(paneltest::EngineSettings().sampleRate, 44100u);
    EXPECT_EQ(paneltest::EngineLatency(), 256u);
    Writes expected = FullStrips(Factory());
    expected.insert(expected.end(), {ApplyRegister(), SyncRegister()});
    EXPECT_EQ(TakeWrites(), expected);
    // The stored record is still there for the next resynchronisation.
    Panel().Resync(m_main);
    EXPECT_EQ(paneltest::EngineSettings().sampleRate, 48000u);
    EXPECT_EQ(Current().deviceStrips[STRIP_INPUT].left, 90u);
}

TEST_F(PanelResyncTest, AMixerValueOfAnotherLengthLeavesTheFactoryValues)
{
    const DrvSet custom = Custom();
    StoreRawValue(L"Mixer", REG_BINARY, &custom, 500);
    ASSERT_TRUE(Open());
    EXPECT_EQ(std::memcmp(&Current(), &Panel().m_appliedSet, sizeof(DrvSet)), 0);
    const DrvSet factory = Factory();
    EXPECT_EQ(
        std::memcmp(&Current().deviceStrips, &factory.deviceStrips, sizeof(factory.deviceStrips)),
        0);
    EXPECT_EQ(paneltest::EngineSettings().sampleRate, 44100u);
}

TEST_F(PanelResyncTest, StoredValuesOutOfRangeAreBroughtIntoRangeBeforeTheyAreSent)
{
    DrvSet stored = Custom();
    stored.wheelStep = 3;
    stored.block.latency = 100;
    stored.block.bufferNumber = 9;
    stored.block.sampleRate = 32000;
    stored.block.mixCh34ToCh12 = 7;
    stored.deviceStrips[STRIP_OUTPUT] = {0, 300, 129};
    stored.deviceStrips[STRIP_INPUT] = {0, 105, 0xFFFFFFFF};
    StoreMixer(stored);
    ASSERT_TRUE(Open());
    Writes expected = {OutLeft(Step(128)), OutRight(Step(128)), InMute(false), InLeft(Step(104)),
                       InRight(Step(104)), ApplyRegister(),     SyncRegister()};
    EXPECT_EQ(TakeWrites(), expected);
    EXPECT_EQ(Current().wheelStep, 1u);
    EXPECT_EQ(Current().block.mixCh34ToCh12, 1u);
    const DrvSetBlock engine = paneltest::EngineSettings();
    EXPECT_EQ(engine.sampleRate, 44100u);
    EXPECT_EQ(engine.bufferNumber, 4u);
    EXPECT_EQ(engine.mixCh34ToCh12, 1u);
    EXPECT_EQ(paneltest::EngineLatency(), 256u);
}

TEST_F(PanelResyncTest, AStoredMuteFlagOtherThanOneMutesAndTogglesToZero)
{
    DrvSet stored = Custom();
    stored.deviceStrips[STRIP_INPUT].mute = 5;
    StoreMixer(stored);
    ASSERT_TRUE(Open());
    const Writes writes = TakeWrites();
    ASSERT_GE(writes.size(), 3u);
    EXPECT_EQ(writes[2], InMute(true));
    EXPECT_EQ(Current().deviceStrips[STRIP_INPUT].mute, 1u);
    Panel().ToggleStripMute(STRIP_INPUT);
    EXPECT_EQ(Current().deviceStrips[STRIP_INPUT].mute, 0u);
}

TEST_F(PanelResyncTest, WithoutTheDeviceNothingOpensAndTheStripsStayHidden)
{
    paneltest::Unplug();
    EXPECT_FALSE(Open());
    EXPECT_EQ(Panel().m_pDrvControl, nullptr);
    EXPECT_FALSE(IsWindowVisible(Panel().m_pStrips[STRIP_INPUT]->m_hFader));
    // Every operation that talks to the driver does nothing.
    EXPECT_FALSE(Panel().SendDrvSet());
    EXPECT_FALSE(Panel().SetLatency(64));
    EXPECT_EQ(Panel().ReadLatency(), 0u);
    EXPECT_EQ(Panel().PollStatus(m_main), 0);
}

TEST_F(PanelResyncTest, ClosingReleasesTheMappingAndEveryHandle)
{
    ASSERT_TRUE(Open());
    ASSERT_NE(Panel().m_pStatus, nullptr);
    Panel().CloseDevice();
    EXPECT_EQ(Panel().m_pStatus, nullptr);
    EXPECT_EQ(Panel().m_statusToken, 0u);
    EXPECT_EQ(Panel().m_pHidApp, nullptr);
    EXPECT_EQ(Panel().m_revisionA, 0);
    EXPECT_EQ(sim::OpenHandleCount(m_process), 0u);
}

} // namespace
