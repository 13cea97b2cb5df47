// The menu commands and the controls' notifications reaching the driver
// (its engine settings) or the device's firmware (HID registers), the menu
// check marks, and the refused buffer size.
#include "USBPan/tests/PanelFixture.h"

#include "controls/ControlKit.h"
#include "controls/patchbay/RoutingPopup.h"

#include "USBPan/MainWindow.h"
#include "USBPan/PanelSettings.h"
#include "USBPan/resource.h"

#include "USBdrv/pnp/tests/SessionClient.h"

#include <sim/menu_choice.h>
#include <sim/message_box.h>
#include <sim/programs.h>
#include <sim/threads.h>
#include <sim/user_input.h>

#include <gmock/gmock.h>

#include "platform/testmain/case_name.h"

#include <cstring>
#include <memory>

namespace {

using paneltest::RegisterWrite;
using ::testing::ElementsAre;

class CommandsTest : public PanelFixture
{
protected:
    void SetUp() override
    {
        PanelFixture::SetUp();
        StartWithDevice();
        m_writesBefore = paneltest::FirmwareWrites().size();
    }

    // Register writes since the set-up.
    std::vector<RegisterWrite> NewWrites() const
    {
        const std::vector<RegisterWrite> all = paneltest::FirmwareWrites();
        return std::vector<RegisterWrite>(all.begin() + static_cast<long>(m_writesBefore),
                                          all.end());
    }

    size_t m_writesBefore = 0;
};

struct SettingCase
{
    const char* name;
    UINT command;
    uint32_t DrvSetBlock::*field;
    uint32_t value;
};
Q57_PRINT_CASE_AS_NAME(SettingCase)

class SettingCommandTest : public CommandsTest, public ::testing::WithParamInterface<SettingCase>
{
};

TEST_P(SettingCommandTest, ReachesTheDriversBlockIsCheckedAndSaved)
{
    const SettingCase& c = GetParam();
    Choose(c.command);
    EXPECT_EQ(paneltest::EngineSettings().*c.field, c.value);
    EXPECT_EQ(StoredMixer().block.*c.field, c.value);
    RunFor(std::chrono::milliseconds(20));
    EXPECT_TRUE(Checked(c.command));
    // Every command ends with the apply register.
    ASSERT_FALSE(NewWrites().empty());
    EXPECT_EQ(NewWrites().back(), (RegisterWrite{HIDREG_APPLY, 1}));
}

INSTANTIATE_TEST_SUITE_P(
    Menu, SettingCommandTest,
    ::testing::Values(SettingCase{"rate_48000", IDM_RATE_48000, &DrvSetBlock::sampleRate, 48000},
                      SettingCase{"rate_96000", IDM_RATE_96000, &DrvSetBlock::sampleRate, 96000},
                      SettingCase{"buffers_2", IDM_BUFFERS_2, &DrvSetBlock::bufferNumber, 2},
                      SettingCase{"buffers_5", IDM_BUFFERS_5, &DrvSetBlock::bufferNumber, 5},
                      SettingCase{"mix", IDM_MIX_CH34_TO_CH12, &DrvSetBlock::mixCh34ToCh12, 1}),
    sim::CaseName());

TEST_F(CommandsTest, TheRateCheckMarkMovesAtOnceTheBufferSizeOnceTheDriverAnswers)
{
    // The machine's clock stands still: no 10 ms refresh can run.
    ASSERT_TRUE(sim::ChooseMenuCommand(m_window, IDM_RATE_48000));
    sim::SettleThreads();
    EXPECT_TRUE(Checked(IDM_RATE_48000));
    EXPECT_FALSE(Checked(IDM_RATE_44100));
    Idle();
    ASSERT_TRUE(sim::ChooseMenuCommand(m_window, IDM_LATENCY_128));
    Idle();
    EXPECT_EQ(paneltest::EngineLatency(), 128u);
    EXPECT_TRUE(Checked(IDM_LATENCY_128));
    EXPECT_FALSE(Checked(IDM_LATENCY_256));
}

TEST_F(CommandsTest, ABufferSizeTheDriverRefusesShowsWhoHoldsTheDevice)
{
    // An ASIO host streaming through its own handle holds the device.
    auto asio = std::make_unique<drvtest::CSessionClient>("asio-host", paneltest::ControlPath());
    ASSERT_TRUE(asio->Opened());
    ASSERT_TRUE(asio->MapStatus(true));
    ASSERT_TRUE(asio->StartAsio(0x3, 0x3, 256));
    Choose(IDM_LATENCY_64);
    const std::vector<sim::ShownMessageBox> boxes = sim::ShownMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].owner, m_window);
    EXPECT_EQ(boxes[0].text, L"ASIO is running ! Please *STOP* and *CLOSE* it and then try again");
    EXPECT_EQ(boxes[0].caption, L"Warning : Latency change failed !");
    EXPECT_EQ(boxes[0].type, static_cast<UINT>(MB_ICONQUESTION | MB_OK));
    RunFor(std::chrono::milliseconds(20));
    EXPECT_TRUE(Checked(IDM_LATENCY_256));
    EXPECT_EQ(paneltest::EngineLatency(), 256u);
    asio.reset();
}

TEST_F(CommandsTest, MuteTogglesReachTheFirmwareAndAnIdThatNamesNoStripIsIgnored)
{
    Post(WM_COMMAND, MAKEWPARAM(IDC_MUTE + STRIP_OUTPUT, 1), 0);
    EXPECT_THAT(NewWrites(),
                ElementsAre(RegisterWrite{HIDREG_OUT_LEFT, 0}, RegisterWrite{HIDREG_OUT_RIGHT, 0},
                            RegisterWrite{HIDREG_APPLY, 1}));
    EXPECT_EQ(StoredMixer().deviceStrips[STRIP_OUTPUT].mute, 1u);

    m_writesBefore = paneltest::FirmwareWrites().size();
    const DrvSet before = StoredMixer();
    Post(WM_COMMAND, MAKEWPARAM(IDC_MUTE + 2, 1), 0);
    EXPECT_TRUE(NewWrites().empty());
    const DrvSet after = StoredMixer();
    EXPECT_EQ(std::memcmp(&before, &after, sizeof(DrvSet)), 0);
}

TEST_F(CommandsTest, TheMixToggleAndItsMenuItemFlipTheSameFlag)
{
    Post(WM_COMMAND, MAKEWPARAM(IDC_MIX, 1), reinterpret_cast<LPARAM>(Panel().m_hMixToggle));
    EXPECT_EQ(paneltest::EngineSettings().mixCh34ToCh12, 1u);
    EXPECT_TRUE(Checked(IDM_MIX_CH34_TO_CH12));
    Choose(IDM_MIX_CH34_TO_CH12);
    EXPECT_EQ(paneltest::EngineSettings().mixCh34ToCh12, 0u);
    EXPECT_EQ(SendMessageW(Panel().m_hMixToggle, BM_GETCHECK, 0, 0), 0);
}

TEST_F(CommandsTest, TheWheelStepIsCheckedAndGivenToTheControls)
{
    Choose(IDM_WHEEL_STEP_8);
    EXPECT_TRUE(Checked(IDM_WHEEL_STEP_8));
    EXPECT_FALSE(Checked(IDM_WHEEL_STEP_1));
    EXPECT_EQ(g_WheelStep, 8);
    EXPECT_EQ(StoredMixer().wheelStep, 8u);
}

TEST_F(CommandsTest, WindowsAudioSettingsRunsTheSoundControlPanel)
{
    Choose(IDM_WINDOWS_AUDIO_SETTINGS);
    EXPECT_THAT(sim::WinExecCommandLines(),
                ElementsAre("rundll32.exe shell32.dll,Control_RunDLL mmsys.cpl,@0,0"));
}

TEST_F(CommandsTest, AlwaysOnTopFollowsTheWindow)
{
    Choose(IDM_ALWAYS_ON_TOP);
    EXPECT_TRUE(Checked(IDM_ALWAYS_ON_TOP));
    EXPECT_NE(GetWindowLongW(m_window, GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
    Choose(IDM_ALWAYS_ON_TOP);
    EXPECT_FALSE(Checked(IDM_ALWAYS_ON_TOP));
    EXPECT_EQ(GetWindowLongW(m_window, GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
}

TEST_F(CommandsTest, FactoryDefaultAndThePresetResendEverything)
{
    Choose(IDM_RATE_48000);
    Choose(IDM_BUFFERS_3);
    Choose(IDM_PRESET_SAVE);
    Choose(IDM_FACTORY_DEFAULT);
    EXPECT_EQ(paneltest::EngineSettings().sampleRate, 44100u);
    EXPECT_EQ(paneltest::EngineSettings().bufferNumber, 4u);
    RunFor(std::chrono::milliseconds(20));
    EXPECT_TRUE(Checked(IDM_RATE_44100));
    EXPECT_TRUE(Checked(IDM_BUFFERS_4));

    m_writesBefore = paneltest::FirmwareWrites().size();
    Choose(IDM_PRESET_LOAD);
    EXPECT_EQ(paneltest::EngineSettings().sampleRate, 48000u);
    EXPECT_EQ(paneltest::EngineSettings().bufferNumber, 3u);
    EXPECT_THAT(NewWrites(), ::testing::Contains(RegisterWrite{HIDREG_OUT_LEFT, 128 + 0x7F}));
    RunFor(std::chrono::milliseconds(20));
    EXPECT_TRUE(Checked(IDM_RATE_48000));
    EXPECT_TRUE(Checked(IDM_BUFFERS_3));
}

TEST_F(CommandsTest, TheVirtualChannelPresetReachesTheEngineAndShowsTheRouting)
{
    Choose(IDM_VIRTUAL_CHANNEL_PRESET);
    EXPECT_TRUE(IsWindowVisible(Panel().m_hVrloWindow));
    const DrvSetBlock engine = paneltest::EngineSettings();
    EXPECT_EQ(engine.links[0].connected, 1);
    EXPECT_EQ(engine.links[0].targetJack, 2);
    EXPECT_EQ(engine.links[9].connected, 1);
    EXPECT_EQ(engine.links[9].targetJack, 3);
    EXPECT_EQ(engine.links[2].linkCount, 2);
}

// A cable drawn in the routing popup with the mouse, from the first ASIO
// output to the Windows side's input jack 1.
TEST_F(CommandsTest, ACableDrawnInTheRoutingPopupReachesTheEngine)
{
    Choose(IDM_VIRELO);
    HWND popup = Panel().m_hVrloWindow;
    ASSERT_TRUE(IsWindowVisible(popup));
    RECT jacks{};
    GetClientRect(popup, &jacks);
    // Source column of ASIO and target column of MME (see the popup's layout).
    const POINT from = {176 + 8, 52 + 8};
    const POINT to = {89 + 36 + 8, 52 + 1 * 24 + 8};
    sim::MoveMouseToClient(popup, from.x, from.y);
    sim::PressMouseButton(sim::MouseButton::Left);
    Idle();
    sim::MoveMouseToClient(popup, to.x, to.y);
    Idle();
    sim::ReleaseMouseButton(sim::MouseButton::Left);
    Idle();
    const PatchLink& link = paneltest::EngineSettings().links[2 * 4 + 0];
    EXPECT_EQ(link.connected, 1);
    EXPECT_EQ(link.targetPort, 0);
    EXPECT_EQ(link.targetJack, 1);
    EXPECT_EQ(StoredMixer().block.links[2 * 4 + 0].connected, 1);
}

TEST_F(CommandsTest, FaderMovesApplyEveryFourthMessageAndTheRelease)
{
    HWND fader = GetDlgItem(m_window, IDC_FADER + STRIP_OUTPUT);
    ASSERT_NE(fader, nullptr);
    const LPARAM position = MAKELPARAM(100, 100);
    SendMessageW(fader, SBM_SETPOS, position, position);
    int applies = 0;
    for (int message = 1; message <= 6; ++message) {
        Post(WM_VSCROLL, MAKEWPARAM(1, 0), reinterpret_cast<LPARAM>(fader));
        applies = static_cast<int>(NewWrites().size());
    }
    // Messages 1 and 5: two applies of both output registers and the apply.
    EXPECT_EQ(applies, 3 + 1);
    Post(WM_VSCROLL, MAKEWPARAM(0, 0), reinterpret_cast<LPARAM>(fader));
    EXPECT_EQ(NewWrites().back(), (RegisterWrite{HIDREG_APPLY, 1}));
    EXPECT_EQ(StoredMixer().deviceStrips[STRIP_OUTPUT].left, 100u);
    EXPECT_EQ(paneltest::FirmwareRegister(HIDREG_OUT_LEFT), 100 + 0x7F);
}

} // namespace
