// The routines beside the application object for the Windows endpoints: the
// level curves, the reduced menu bar, the second register path and the
// connection tests against the device's firmware, and the accessors.
#include "USBPan/tests/PanelDeviceFixture.h"

#include "USBPan/ChannelStrip.h"
#include "USBPan/PanelSettings.h"
#include "USBPan/resource.h"

#include "platform/testmain/case_name.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace {

struct Log2Case
{
    const char* name;
    uint32_t value;
    int expected;
};
constexpr Log2Case LOG2_CASES[] = {
    {"Zero", 0, 0},
    {"One", 1, 0},
    {"Two", 2, 384},
    {"Three", 3, 609},
    {"Four", 4, 768},
    {"StripMaximum", 128, 2688},
    {"Largest", 0xFFFFFFFFu, 12288},
};

class Log2CurveTest : public ::testing::TestWithParam<Log2Case>
{
};

TEST_P(Log2CurveTest, IsTheBaseTwoLogarithmTimes384Rounded)
{
    EXPECT_EQ(Log2Curve(GetParam().value), GetParam().expected);
}
INSTANTIATE_TEST_SUITE_P(Values, Log2CurveTest, ::testing::ValuesIn(LOG2_CASES), sim::CaseName());

struct MagnitudeCase
{
    const char* name;
    double magnitude;
    double expected;
};
const MagnitudeCase MAGNITUDE_CASES[] = {
    {"Unity", 1.0, 0.0},
    {"Ten", 10.0, 20.0},
    {"Tenth", 0.1, -20.0},
    {"Half", 0.5, -6.0206},
    {"AtTheFloor", 1e-6, -120.0},
    {"BelowTheFloor", 1e-9, -120.0},
    {"Zero", 0.0, -120.0},
    {"Negative", -0.5, -120.0},
    {"NotANumber", std::numeric_limits<double>::quiet_NaN(), -120.0},
};

class MagnitudeDbTest : public ::testing::TestWithParam<MagnitudeCase>
{
};

TEST_P(MagnitudeDbTest, IsTwentyTimesTheDecimalLogarithmHeldAtTheFloor)
{
    EXPECT_NEAR(MagnitudeDb(GetParam().magnitude), GetParam().expected, 1e-4);
}
INSTANTIATE_TEST_SUITE_P(Values, MagnitudeDbTest, ::testing::ValuesIn(MAGNITUDE_CASES),
                         sim::CaseName());

struct StepCase
{
    const char* name;
    int32_t index;
    double fraction;
    uint32_t expected;
};
constexpr StepCase STEP_CASES[] = {
    {"OutputBottom", STRIP_OUTPUT, 0.0, 0},
    {"OutputTop", STRIP_OUTPUT, 1.0, STRIP_OUTPUT_MAX},
    {"OutputHalf", STRIP_OUTPUT, 0.5, 64},
    {"InputTop", STRIP_INPUT, 1.0, STRIP_INPUT_MAX},
    {"InputHalf", STRIP_INPUT, 0.5, 52},
    {"InputRoundsToNearest", STRIP_INPUT, 0.305, 32},
    {"BelowTheRange", STRIP_OUTPUT, -0.5, 0},
    {"AboveTheRange", STRIP_INPUT, 2.0, STRIP_INPUT_MAX},
    {"NoStrip", 2, 0.5, 0},
    {"NegativeIndex", -1, 1.0, 0},
};

class ProportionalStepTest : public ::testing::TestWithParam<StepCase>
{
};

TEST_P(ProportionalStepTest, ScalesTheFractionToTheStripsTravel)
{
    EXPECT_EQ(ProportionalStep(GetParam().index, GetParam().fraction), GetParam().expected);
}
INSTANTIATE_TEST_SUITE_P(Values, ProportionalStepTest, ::testing::ValuesIn(STEP_CASES),
                         sim::CaseName());

// Without a device: the window's menu bar, the status block of the test's
// own and the strips' records.
class PanelCarriedTest : public PanelWindowFixture
{
protected:
    void SetUp() override
    {
        PanelWindowFixture::SetUp();
        m_panel = std::make_unique<CPanel>(m_instance, m_main);
    }

    void TearDown() override
    {
        m_panel.reset();
        PanelWindowFixture::TearDown();
    }

    std::unique_ptr<CPanel> m_panel;
};

TEST_F(PanelCarriedTest, TheMenuBarBecomesOneFactoryDefaultItemAndTheOldOneIsDestroyed)
{
    HMENU old = CreateMenu();
    HMENU popup = CreatePopupMenu();
    ASSERT_TRUE(AppendMenuW(popup, MF_STRING, IDM_FACTORY_DEFAULT, L"&Factory Default"));
    ASSERT_TRUE(AppendMenuW(old, MF_POPUP, reinterpret_cast<UINT_PTR>(popup), L"&Settings"));
    ASSERT_TRUE(AppendMenuW(old, MF_STRING, 1, L"&Other"));
    ASSERT_TRUE(SetMenu(m_main, old));

    ASSERT_TRUE(ReplaceMenuWithFactoryDefault(m_main));

    HMENU bar = GetMenu(m_main);
    ASSERT_NE(bar, nullptr);
    EXPECT_NE(bar, old);
    EXPECT_FALSE(IsMenu(old));
    EXPECT_FALSE(IsMenu(popup));
    ASSERT_EQ(GetMenuItemCount(bar), 1);
    EXPECT_EQ(GetMenuItemID(bar, 0), static_cast<UINT>(IDM_FACTORY_DEFAULT));
    WCHAR text[32] = {};
    GetMenuStringW(bar, 0, text, 32, MF_BYPOSITION);
    EXPECT_STREQ(text, L"&Factory Default");
}

TEST_F(PanelCarriedTest, AWindowWithoutAMenuGetsTheOneItemBar)
{
    ASSERT_EQ(GetMenu(m_main), nullptr);
    ASSERT_TRUE(ReplaceMenuWithFactoryDefault(m_main));
    ASSERT_NE(GetMenu(m_main), nullptr);
    EXPECT_EQ(GetMenuItemCount(GetMenu(m_main)), 1);
}

TEST_F(PanelCarriedTest, StatusReadersGiveTheMappedBlocksRateAndFlagAndZeroUnmapped)
{
    EXPECT_EQ(m_panel->StatusSampleRate(), 0u);
    EXPECT_EQ(m_panel->StatusPanelFlag(), 0u);
    DrvStatus status = {};
    status.sampleRate = 96000;
    status.panelFlag = 1;
    m_panel->m_pStatus = &status;
    EXPECT_EQ(m_panel->StatusSampleRate(), 96000u);
    EXPECT_EQ(m_panel->StatusPanelFlag(), 1u);
    m_panel->m_pStatus = nullptr;
}

TEST_F(PanelCarriedTest, TheStripSetterHoldsLevelsToTheStripsRangeAndSetsTheMute)
{
    ASSERT_TRUE(m_panel->SetStripState(STRIP_OUTPUT, -5, 500, 7));
    EXPECT_EQ(m_panel->m_currentSet.deviceStrips[STRIP_OUTPUT].left, 0u);
    EXPECT_EQ(m_panel->m_currentSet.deviceStrips[STRIP_OUTPUT].right, STRIP_OUTPUT_MAX);
    EXPECT_EQ(m_panel->m_currentSet.deviceStrips[STRIP_OUTPUT].mute, 1u);
    EXPECT_TRUE(m_panel->IsStripMuted(STRIP_OUTPUT));

    ASSERT_TRUE(m_panel->SetStripState(STRIP_INPUT, 40, 200, 0));
    EXPECT_EQ(m_panel->m_currentSet.deviceStrips[STRIP_INPUT].left, 40u);
    EXPECT_EQ(m_panel->m_currentSet.deviceStrips[STRIP_INPUT].right, STRIP_INPUT_MAX);
    EXPECT_FALSE(m_panel->IsStripMuted(STRIP_INPUT));

    const DrvSet before = m_panel->m_currentSet;
    EXPECT_FALSE(m_panel->SetStripState(STRIP_COUNT, 1, 1, 1));
    EXPECT_FALSE(m_panel->IsStripMuted(STRIP_COUNT));
    EXPECT_EQ(std::memcmp(&before, &m_panel->m_currentSet, sizeof(before)), 0);
}

// With the device and its firmware.
class PanelCarriedDeviceTest : public PanelDeviceFixture
{
protected:
    void TearDown() override
    {
        g_pPanel = nullptr;
        PanelDeviceFixture::TearDown();
    }
};

TEST_F(PanelCarriedDeviceTest, TheSecondRegisterPathReachesTheFirmwareWhileConnected)
{
    g_pPanel = &Panel();
    EXPECT_FALSE(Panel().HidConnected());
    EXPECT_FALSE(PanelHidConnected());
    EXPECT_FALSE(Panel().SendHidRegister(HIDREG_APPLY, 1));

    ASSERT_TRUE(Open());
    TakeWrites();
    EXPECT_TRUE(Panel().HidConnected());
    EXPECT_TRUE(PanelHidConnected());
    EXPECT_TRUE(Panel().SendHidRegister(HIDREG_OUT_LEFT, Step(20)));
    EXPECT_EQ(TakeWrites(), Writes{OutLeft(Step(20))});

    Panel().CloseDevice();
    EXPECT_FALSE(Panel().HidConnected());
    EXPECT_FALSE(PanelHidConnected());
    EXPECT_FALSE(Panel().SendHidRegister(HIDREG_APPLY, 1));
    EXPECT_TRUE(TakeWrites().empty());
}

TEST_F(PanelCarriedDeviceTest, WithoutAPanelTheConnectionTestIsFalse)
{
    g_pPanel = nullptr;
    ASSERT_TRUE(Open());
    EXPECT_FALSE(PanelHidConnected());
}

TEST_F(PanelCarriedDeviceTest, RestoringTheWindowsVolumesWithoutTheEndpointTableDoesNothing)
{
    ASSERT_TRUE(Open());
    TakeWrites();
    ASSERT_EQ(Panel().m_pEndpoints, nullptr);
    const DrvSet current = Current();
    const DrvSet applied = Panel().m_appliedSet;
    const DrvSetBlock engine = paneltest::EngineSettings();

    Panel().restoreWDMVolume();

    EXPECT_TRUE(TakeWrites().empty());
    EXPECT_EQ(std::memcmp(&current, &Current(), sizeof(current)), 0);
    EXPECT_EQ(std::memcmp(&applied, &Panel().m_appliedSet, sizeof(applied)), 0);
    const DrvSetBlock after = paneltest::EngineSettings();
    EXPECT_EQ(std::memcmp(&engine, &after, sizeof(engine)), 0);
}

} // namespace
