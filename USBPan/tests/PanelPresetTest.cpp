// The one preset: saved as "PresetMixer", loaded with a full resend, and
// brought into range before any of it is sent.
#include "USBPan/tests/PanelDeviceFixture.h"

#include "USBPan/PanelSettings.h"

#include <cstring>

namespace {

class PanelPresetTest : public PanelDeviceFixture
{
protected:
    void SetUp() override
    {
        PanelDeviceFixture::SetUp();
        ASSERT_TRUE(Open());
        TakeWrites();
    }

    static void StorePreset(const DrvSet& record)
    {
        WriteRegValue(REG_VALUE_PRESET, &record, sizeof(record));
    }
};

TEST_F(PanelPresetTest, ASavedPresetComesBackInFull)
{
    Current().block.sampleRate = 48000;
    Current().block.links[0].connected = 1;
    Panel().SetStripLevels(STRIP_OUTPUT, 70, 71);
    Panel().Apply(m_main);
    ASSERT_TRUE(Panel().SetLatency(64));
    Panel().SavePreset();
    const DrvSet saved = Current();

    Panel().FactoryDefault(m_main);
    TakeWrites();
    Panel().LoadPreset(m_main);
    Writes expected = FullStrips(saved);
    expected.push_back(ApplyRegister());
    EXPECT_EQ(TakeWrites(), expected);
    EXPECT_EQ(std::memcmp(&Current(), &saved, sizeof(DrvSet)), 0);
    EXPECT_EQ(std::memcmp(&Panel().m_appliedSet, &saved, sizeof(DrvSet)), 0);
    EXPECT_EQ(paneltest::EngineSettings().sampleRate, 48000u);
    EXPECT_EQ(paneltest::EngineSettings().links[0].connected, 1);
    EXPECT_EQ(paneltest::EngineLatency(), 64u);
}

TEST_F(PanelPresetTest, WithoutAPresetTheCurrentSettingsAreSentAgain)
{
    Panel().SetStripLevels(STRIP_INPUT, 33, 44);
    Panel().Apply(m_main);
    TakeWrites();
    const DrvSet before = Current();
    Panel().LoadPreset(m_main);
    Writes expected = FullStrips(before);
    expected.push_back(ApplyRegister());
    EXPECT_EQ(TakeWrites(), expected);
    EXPECT_EQ(std::memcmp(&Current(), &before, sizeof(DrvSet)), 0);
}

TEST_F(PanelPresetTest, APresetOutOfRangeIsCorrectedBeforeItIsSent)
{
    DrvSet preset = Factory();
    preset.wheelStep = 16;
    preset.block.latency = 2048;
    preset.block.bufferNumber = 1;
    preset.deviceStrips[STRIP_OUTPUT] = {2, 250, 250};
    preset.deviceStrips[STRIP_INPUT] = {0, 500, 90};
    StorePreset(preset);
    Panel().LoadPreset(m_main);
    const Writes expected = {OutLeft(0),        OutRight(0),       InMute(false),
                             InLeft(Step(104)), InRight(Step(90)), ApplyRegister()};
    EXPECT_EQ(TakeWrites(), expected);
    EXPECT_EQ(Current().wheelStep, 1u);
    EXPECT_EQ(Current().deviceStrips[STRIP_OUTPUT].mute, 1u);
    EXPECT_EQ(Current().deviceStrips[STRIP_OUTPUT].left, 128u);
    EXPECT_EQ(paneltest::EngineLatency(), 256u);
    EXPECT_EQ(paneltest::EngineSettings().bufferNumber, 4u);
}

TEST_F(PanelPresetTest, APresetOfAnotherLengthIsNoPreset)
{
    const DrvSet before = Current();
    const DrvSet other = Factory();
    StoreRawValue(L"PresetMixer", REG_BINARY, &other, sizeof(other) - 4);
    Current().deviceStrips[STRIP_OUTPUT].left = 3;
    Panel().LoadPreset(m_main);
    EXPECT_EQ(Current().deviceStrips[STRIP_OUTPUT].left, 3u);
    EXPECT_EQ(Current().block.sampleRate, before.block.sampleRate);
}

} // namespace
