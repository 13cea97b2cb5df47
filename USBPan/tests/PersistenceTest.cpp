// Settings, the preset and the window position survive a restart of the
// simulated machine: the panel's values are kept in the user's registry.
#include "USBPan/tests/PanelFixture.h"

#include "USBPan/resource.h"

#include <sim/registry_store.h>

#include <cstdio>
#include <filesystem>

#include <stdlib.h>

namespace {

class PersistenceTest : public PanelFixture
{
protected:
    void SetUp() override
    {
        // A folder of its own, also for the same test run twice at once.
        std::string folder = (std::filesystem::temp_directory_path() / "q57panel-XXXXXX").string();
        ASSERT_NE(mkdtemp(folder.data()), nullptr);
        m_folder = folder;
        sim::SetRegistryFolder(m_folder.string());
        PanelFixture::SetUp();
    }

    void TearDown() override
    {
        PanelFixture::TearDown();
        sim::SetRegistryFolder("");
        std::filesystem::remove_all(m_folder);
    }

    // The machine goes down with the panel and comes back with it.
    void RestartMachine()
    {
        ClosePanel();
        Unplug();
        sim::RestartRegistry();
        PlugIn();
        StartPanel();
        RunFor(std::chrono::milliseconds(20));
    }

    std::filesystem::path m_folder;
};

TEST_F(PersistenceTest, SettingsAndThePresetAreThereAfterARestart)
{
    PlugIn();
    StartPanel();
    Choose(IDM_RATE_48000);
    Choose(IDM_BUFFERS_3);
    Choose(IDM_PRESET_SAVE);
    Choose(IDM_RATE_96000);
    Choose(IDM_WHEEL_STEP_4);
    MoveWindow(m_window, 50, 60, 300, 300, FALSE);
    Choose(IDM_CLOSE_WINDOW);

    RestartMachine();
    EXPECT_EQ(paneltest::EngineSettings().sampleRate, 96000u);
    EXPECT_EQ(paneltest::EngineSettings().bufferNumber, 3u);
    EXPECT_TRUE(Checked(IDM_RATE_96000));
    EXPECT_TRUE(Checked(IDM_WHEEL_STEP_4));
    RECT rect{};
    GetWindowRect(m_window, &rect);
    EXPECT_EQ(rect.left, 50);
    EXPECT_EQ(rect.top, 60);

    Choose(IDM_PRESET_LOAD);
    EXPECT_EQ(paneltest::EngineSettings().sampleRate, 48000u);
    RunFor(std::chrono::milliseconds(20));
    EXPECT_TRUE(Checked(IDM_RATE_48000));
    EXPECT_TRUE(Checked(IDM_WHEEL_STEP_1));
}

TEST_F(PersistenceTest, StartingWithDefaultKeepsTheFactoryValuesOnceOnly)
{
    PlugIn();
    StartPanel();
    Choose(IDM_RATE_48000);
    ClosePanel();

    StartPanel(L"q57MZUSBPan.exe /default");
    EXPECT_EQ(paneltest::EngineSettings().sampleRate, 44100u);
    // Only the first resynchronisation skips "Mixer": an arrival reads it.
    Choose(IDM_RATE_48000);
    Unplug();
    PlugIn();
    EXPECT_EQ(paneltest::EngineSettings().sampleRate, 48000u);
}

} // namespace
