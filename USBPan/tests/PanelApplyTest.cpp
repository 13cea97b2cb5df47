// Applying a change: only what differs goes out, register commands for the
// strips and the settings block for rate, buffer number and mix flag; every
// apply ends with the apply register.
#include "USBPan/tests/PanelDeviceFixture.h"

#include "USBPan/ChannelStrip.h"
#include "controls/ControlKit.h"
#include "controls/patchbay/PatchLinks.h"
#include "platform/testmain/case_name.h"

#include <sim/message_loop.h>
#include <sim/user_input.h>

#include <cstring>
#include <functional>

namespace {

class PanelApplyTest : public PanelDeviceFixture
{
protected:
    void SetUp() override
    {
        PanelDeviceFixture::SetUp();
        ASSERT_TRUE(Open());
        TakeWrites();
    }
};

struct StripEditCase
{
    const char* name;
    std::function<void(CPanel&)> before; // applied first, its writes dropped
    std::function<void(CPanel&)> edit;
    Writes expected;
};
Q57_PRINT_CASE_AS_NAME(StripEditCase)

void Nothing(CPanel&) {}

const StripEditCase kStripEdits[] = {
    {"OutputRightOnlySendsBothSides",
     Nothing,
     [](CPanel& p) { p.SetStripLevels(0, 128, 100); },
     {OutLeft(Step(128)), OutRight(Step(100)), ApplyRegister()}},
    {"MutingTheOutputSendsZeroToBoth",
     Nothing,
     [](CPanel& p) { p.ToggleStripMute(0); },
     {OutLeft(0), OutRight(0), ApplyRegister()}},
    {"UnmutingTheOutputBringsTheLevelsBack",
     [](CPanel& p) {
         p.SetStripLevels(0, 90, 95);
         p.ToggleStripMute(0);
     },
     [](CPanel& p) { p.ToggleStripMute(0); },
     {OutLeft(Step(90)), OutRight(Step(95)), ApplyRegister()}},
    {"InputLeftOnlySendsTheMuteStateAndTheLeft",
     Nothing,
     [](CPanel& p) { p.SetStripLevels(1, 90, 80); },
     {InMute(false), InLeft(Step(90)), ApplyRegister()}},
    {"MutingTheInputSendsOnlyTheMute",
     Nothing,
     [](CPanel& p) { p.ToggleStripMute(1); },
     {InMute(true), ApplyRegister()}},
    {"LevelsMovedWhileMutedAreSentOnUnmute",
     [](CPanel& p) {
         p.ToggleStripMute(1);
         p.SetStripLevels(1, 60, 70);
     },
     [](CPanel& p) { p.ToggleStripMute(1); },
     {InMute(false), InLeft(Step(60)), InRight(Step(70)), ApplyRegister()}},
    {"AnUnmuteSendsBothInputLevels",
     [](CPanel& p) { p.ToggleStripMute(1); },
     [](CPanel& p) { p.ToggleStripMute(1); },
     {InMute(false), InLeft(Step(80)), InRight(Step(80)), ApplyRegister()}},
    {"NothingDifferingStillSendsTheApplyRegister", Nothing, Nothing, {ApplyRegister()}},
    {"FaderLevelsBeyondTheScaleAreClamped",
     Nothing,
     [](CPanel& p) { p.SetStripLevels(1, 200, -5); },
     {InMute(false), InLeft(Step(104)), InRight(Step(0)), ApplyRegister()}},
};

class StripEditTest : public PanelApplyTest, public ::testing::WithParamInterface<StripEditCase>
{
};

TEST_P(StripEditTest, SendsTheRegistersOfWhatChanged)
{
    GetParam().before(Panel());
    Panel().Apply(m_main);
    TakeWrites();
    GetParam().edit(Panel());
    Panel().Apply(m_main);
    EXPECT_EQ(TakeWrites(), GetParam().expected);
    // The firmware's registers now hold what the panel shows.
    const DrvSet& applied = Panel().m_appliedSet;
    EXPECT_EQ(std::memcmp(&applied, &Current(), sizeof(DrvSet)), 0);
}

INSTANTIATE_TEST_SUITE_P(Edits, StripEditTest, ::testing::ValuesIn(kStripEdits), sim::CaseName());

TEST_F(PanelApplyTest, TheFirmwarePutsTheAppliedLevelsInForce)
{
    const uint32_t appliesBefore = paneltest::FirmwareApplied().applies;
    Panel().SetStripLevels(STRIP_OUTPUT, 100, 90);
    Panel().SetStripLevels(STRIP_INPUT, 104, 20);
    Panel().Apply(m_main);
    paneltest::FirmwareLevels levels = paneltest::FirmwareApplied();
    EXPECT_EQ(levels.outputLeft, Step(100));
    EXPECT_EQ(levels.outputRight, Step(90));
    EXPECT_EQ(levels.inputLeft, Step(104));
    EXPECT_EQ(levels.inputRight, Step(20));
    EXPECT_FALSE(levels.inputMuted);
    EXPECT_EQ(levels.applies, appliesBefore + 1);
    Panel().ToggleStripMute(STRIP_INPUT);
    Panel().ToggleStripMute(STRIP_OUTPUT);
    Panel().Apply(m_main);
    levels = paneltest::FirmwareApplied();
    EXPECT_TRUE(levels.inputMuted);
    EXPECT_EQ(levels.outputLeft, 0);
    EXPECT_EQ(levels.outputRight, 0);
}

TEST_F(PanelApplyTest, AnIndexThatNamesNoStripTouchesNothing)
{
    const DrvSet before = Current();
    for (int& level : Panel().m_meterLevels) {
        level = 77;
    }
    for (uint32_t index : {2u, 3u, 0xFFu}) {
        Panel().ToggleStripMute(index);
        Panel().SetStripLevels(index, 5, 6);
    }
    EXPECT_EQ(std::memcmp(&Current(), &before, sizeof(DrvSet)), 0);
    for (int level : Panel().m_meterLevels) {
        EXPECT_EQ(level, 77);
    }
}

TEST_F(PanelApplyTest, AMuteFlagOtherThanOneTogglesToZero)
{
    Current().deviceStrips[STRIP_INPUT].mute = 7;
    Panel().ToggleStripMute(STRIP_INPUT);
    EXPECT_EQ(Current().deviceStrips[STRIP_INPUT].mute, 0u);
    Panel().ToggleStripMute(STRIP_INPUT);
    EXPECT_EQ(Current().deviceStrips[STRIP_INPUT].mute, 1u);
}

TEST_F(PanelApplyTest, AStripChangeRefreshesItsControls)
{
    Panel().SetStripLevels(STRIP_INPUT, 90, 80);
    Panel().ToggleStripMute(STRIP_OUTPUT);
    Panel().Apply(m_main);
    const CChannelStrip& input = *Panel().m_pStrips[STRIP_INPUT];
    const CChannelStrip& output = *Panel().m_pStrips[STRIP_OUTPUT];
    EXPECT_EQ(SendMessageW(input.m_hFader, SBM_GETPOS, 0, 0), MAKELPARAM(90, 80));
    EXPECT_EQ(SendMessageW(output.m_hMute, BM_GETCHECK, 0, 0), 1);
}

TEST_F(PanelApplyTest, RateBufferNumberAndMixGoToTheEngineWithTheBlock)
{
    Current().block.sampleRate = 96000;
    Current().block.bufferNumber = 2;
    Current().block.mixCh34ToCh12 = 1;
    Panel().Apply(m_main);
    const DrvSetBlock engine = paneltest::EngineSettings();
    EXPECT_EQ(engine.sampleRate, 96000u);
    EXPECT_EQ(engine.bufferNumber, 2u);
    EXPECT_EQ(engine.mixCh34ToCh12, 1u);
    EXPECT_EQ(SendMessageW(Panel().m_hMixToggle, BM_GETCHECK, 0, 0), 1);
    EXPECT_EQ(TakeWrites(), Writes{ApplyRegister()});
    Current().block.mixCh34ToCh12 = 0;
    Panel().Apply(m_main);
    EXPECT_EQ(paneltest::EngineSettings().mixCh34ToCh12, 0u);
    EXPECT_EQ(SendMessageW(Panel().m_hMixToggle, BM_GETCHECK, 0, 0), 0);
}

TEST_F(PanelApplyTest, ARoutingChangeAloneDoesNotSendTheBlock)
{
    Current().block.links[4].connected = 1;
    Panel().Apply(m_main);
    EXPECT_EQ(paneltest::EngineSettings().links[4].connected, 0);
    EXPECT_TRUE(Panel().SendDrvSet());
    EXPECT_EQ(paneltest::EngineSettings().links[4].connected, 1);
}

TEST_F(PanelApplyTest, AnApplyClearsTheToggleFlag)
{
    Current().toggleFlag = 1;
    Panel().Apply(m_main);
    EXPECT_EQ(Current().toggleFlag, 0u);
    EXPECT_EQ(Panel().m_appliedSet.toggleFlag, 0u);
}

TEST_F(PanelApplyTest, AFormatMarkerChangeResetsTheMetersAndFlagsTheStatusBlock)
{
    for (CChannelStrip* strip : Panel().m_pStrips) {
        m_spy.Watch(strip->m_hMeterLeft);
        m_spy.Watch(strip->m_hMeterRight);
    }
    Panel().m_pStatus->panelFlag = 0;
    Current().block.formatMarker = 1;
    Panel().Apply(m_main);
    EXPECT_EQ(Panel().m_pStatus->panelFlag, 1u);
    for (CChannelStrip* strip : Panel().m_pStrips) {
        for (HWND meter : {strip->m_hMeterLeft, strip->m_hMeterRight}) {
            const auto levels = m_spy.Take(meter, WM_SETLEVEL);
            ASSERT_EQ(levels.size(), 1u);
            EXPECT_EQ(levels[0].lParam, 0);
        }
    }
}

TEST_F(PanelApplyTest, FactoryDefaultSendsTheFactoryValuesInFull)
{
    Current().block.sampleRate = 48000;
    Current().block.links[1].connected = 1;
    Panel().SetStripLevels(STRIP_OUTPUT, 10, 20);
    Panel().Apply(m_main);
    ASSERT_TRUE(Panel().SetLatency(64));
    TakeWrites();
    ShowWindow(Panel().m_hVrloWindow, SW_SHOW);
    Panel().FactoryDefault(m_main);
    Writes expected = FullStrips(Factory());
    expected.push_back(ApplyRegister());
    EXPECT_EQ(TakeWrites(), expected);
    const DrvSet factory = Factory();
    EXPECT_EQ(std::memcmp(&Current(), &factory, sizeof(DrvSet)), 0);
    EXPECT_EQ(std::memcmp(&Panel().m_appliedSet, &factory, sizeof(DrvSet)), 0);
    EXPECT_EQ(paneltest::EngineSettings().sampleRate, 44100u);
    EXPECT_EQ(paneltest::EngineSettings().links[1].connected, 0);
    EXPECT_EQ(paneltest::EngineLatency(), 256u);
    EXPECT_FALSE(IsWindowVisible(Panel().m_hVrloWindow));
}

TEST_F(PanelApplyTest, TheRoutingPresetLeadsBothPlaybackPairsToTheWindowsInputs)
{
    Current().block.links[12].connected = 1;
    ASSERT_TRUE(Panel().LoadRoutingPreset(true));
    const DrvSetBlock engine = paneltest::EngineSettings();
    struct Expected
    {
        int record;
        PatchLink link;
    };
    const Expected preset[] = {{0, {1, 0, 0, 1, 2, 0, 0}}, {1, {1, 0, 0, 1, 3, 0, 0}},
                               {2, {0, 2, 0, 0, 0, 0, 0}}, {3, {0, 2, 0, 0, 0, 0, 0}},
                               {8, {1, 0, 0, 1, 2, 0, 0}}, {9, {1, 0, 0, 1, 3, 0, 0}}};
    int connected = 0;
    for (const PatchLink& link : engine.links) {
        connected += link.connected;
    }
    EXPECT_EQ(connected, 4);
    for (const Expected& e : preset) {
        const PatchLink& link = engine.links[e.record];
        EXPECT_EQ(link.connected, e.link.connected) << e.record;
        EXPECT_EQ(link.linkCount, e.link.linkCount) << e.record;
        EXPECT_EQ(link.targetPort, e.link.targetPort) << e.record;
        EXPECT_EQ(link.targetSide, e.link.targetSide) << e.record;
        EXPECT_EQ(link.targetJack, e.link.targetJack) << e.record;
    }
    Panel().ClearRouting();
    for (const PatchLink& link : paneltest::EngineSettings().links) {
        EXPECT_EQ(link.connected, 0);
        EXPECT_EQ(link.linkCount, 0);
    }
}

// The popup edits the panel's current record in place; its jacks and the
// cable are drawn straight to the screen on the way.
TEST_F(PanelApplyTest, ACableDrawnInTheRoutingPopupReachesTheEngine)
{
    constexpr int kAsio = 2;
    constexpr int kMme = 0;
    const auto jack = [](int x, int jackIndex) { return POINT{x + 12, 52 + 23 * jackIndex + 7}; };
    const POINT from = jack(176, 0);   // ASIO output 1
    const POINT to = jack(89 + 39, 1); // Windows input 2
    HWND popup = Panel().m_hVrloWindow;
    ShowWindow(popup, SW_SHOW);
    UpdateWindow(popup);
    sim::MoveMouseToClient(popup, from.x, from.y);
    sim::PressMouseButton(sim::MouseButton::Left);
    sim::DispatchPendingMessages();
    sim::MoveMouseToClient(popup, (from.x + to.x) / 2, (from.y + to.y) / 2);
    sim::DispatchPendingMessages();
    sim::MoveMouseToClient(popup, to.x, to.y);
    sim::ReleaseMouseButton(sim::MouseButton::Left);
    sim::DispatchPendingMessages();
    const PatchLink& link = Current().block.links[kAsio * 4 + 0];
    ASSERT_EQ(link.connected, 1);
    EXPECT_EQ(link.targetPort, kMme);
    EXPECT_EQ(link.targetSide, PATCH_SIDE_TARGET);
    EXPECT_EQ(link.targetJack, 1);
    EXPECT_EQ(Current().block.links[kMme * 4 + 1].linkCount, 1);
    EXPECT_TRUE(Panel().SendDrvSet());
    EXPECT_EQ(paneltest::EngineSettings().links[kAsio * 4 + 0].connected, 1);
    EXPECT_EQ(paneltest::EngineSettings().links[kMme * 4 + 1].linkCount, 1);
}

TEST_F(PanelApplyTest, ClearingTheRoutingRedrawsAShownPopupAndLeavesAHiddenOneHidden)
{
    HWND popup = Panel().m_hVrloWindow;
    Panel().ClearRouting();
    EXPECT_FALSE(IsWindowVisible(popup));
    ShowWindow(popup, SW_SHOW);
    m_spy.Watch(popup);
    Panel().ClearRouting();
    EXPECT_TRUE(IsWindowVisible(popup));
    EXPECT_EQ(m_spy.Take(popup, WM_SHOWWINDOW).size(), 2u);
}

} // namespace
