#include "USBPan/tests/PanelFixture.h"

#include "USBPan/EventWaiters.h"
#include "USBPan/MainWindow.h"
#include "USBPan/StartUp.h"
#include "USBPan/TrayIcon.h"

#include <sim/menu_choice.h>
#include <sim/registry_store.h>
#include <sim/user_registry.h>
#include <sim/programs.h>
#include <sim/resources.h>
#include <sim/shell.h>
#include <sim/threads.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace {

// Longer than the panel's longest run of HID commands, 5 ms apart.
constexpr std::chrono::milliseconds SETTLE_TIME{250};

// The clock moves on in small steps until the program waits for messages:
// a program in a HID pause waits for the clock, which WaitForProgramIdle
// alone does not move.
bool UntilIdle(uint32_t process)
{
    std::atomic<bool> waited{false};
    bool idle = false;
    std::thread waiter([&] {
        idle = sim::WaitForProgramIdle(process);
        waited = true;
    });
    while (!waited) {
        sim::RunFor(std::chrono::milliseconds(1));
    }
    waiter.join();
    return idle;
}

} // namespace

void PanelFixture::SetUp()
{
    paneltest::InstallDriver();
    sim::RegisterProgram(L"q57MZUSBPan.exe", &wWinMain, sim::ResourceModule("q57MZUSBPan"));
}

void PanelFixture::TearDown()
{
    if (m_panel) {
        ClosePanel();
    }
    if (paneltest::DevicePlugged()) {
        paneltest::UnplugDevice();
    }
}

uint32_t PanelFixture::StartPanel(const std::wstring& commandLine)
{
    g_bTopmost = 0; // a process of its own starts with it clear
    const uint32_t process = sim::StartProgram(L"q57MZUSBPan.exe", commandLine);
    sim::RunFor(SETTLE_TIME);
    if (!UntilIdle(process)) {
        return process; // ended at once: a second start
    }
    if (!m_panel) {
        m_panel = process;
        m_window = FindWindowW(L"q57MZUSB Class", nullptr);
    }
    return process;
}

void PanelFixture::StartWithDevice()
{
    PlugIn();
    StartPanel();
    ASSERT_NE(m_window, nullptr);
    Post(WM_SHOWPANEL, 0, SHOWPANEL_LPARAM);
    RunFor(std::chrono::milliseconds(20));
}

int PanelFixture::ClosePanel()
{
    PostMessageW(m_window, WM_CLOSE, 0, 0);
    const int exitCode = sim::WaitForProgramEnd(m_panel);
    m_panel = 0;
    m_window = nullptr;
    return exitCode;
}

void PanelFixture::Idle()
{
    sim::RunFor(SETTLE_TIME);
    if (m_panel) {
        UntilIdle(m_panel);
    }
}

void PanelFixture::RunFor(std::chrono::milliseconds duration)
{
    sim::RunFor(duration);
    Idle();
}

void PanelFixture::Choose(UINT id)
{
    ASSERT_TRUE(sim::ChooseMenuCommand(m_window, id)) << "menu command " << id;
    Idle();
}

void PanelFixture::Post(UINT message, WPARAM wParam, LPARAM lParam)
{
    PostMessageW(m_window, message, wParam, lParam);
    Idle();
}

void PanelFixture::PlugIn()
{
    paneltest::PlugInDevice();
    Idle();
}

void PanelFixture::Unplug()
{
    paneltest::UnplugDevice();
    Idle();
}

std::wstring PanelFixture::Title() const
{
    WCHAR text[TITLE_CHARS] = {};
    GetWindowTextW(m_window, text, TITLE_CHARS);
    return text;
}

bool PanelFixture::Checked(UINT id) const
{
    return (GetMenuState(GetMenu(m_window), id, MF_BYCOMMAND) & MF_CHECKED) != 0;
}

bool PanelFixture::TrayIconShown() const
{
    for (const sim::TrayIcon& icon : sim::TrayIcons()) {
        if (icon.window == m_window && icon.id == TRAY_ICON_ID) {
            return true;
        }
    }
    return false;
}

int PanelFixture::RunningWaiters() const
{
    int running = 0;
    for (const sim::SimulatedThread& thread : sim::SimulatedThreads()) {
        running += !thread.ended && thread.stackSize == 4096 ? 1 : 0;
    }
    return running;
}

bool PanelFixture::ReadPanelValue(const std::wstring& name, void* destination, size_t size)
{
    const std::optional<sim::RegistryValueData> value = sim::ReadRegistryValue(
        std::wstring(sim::kCurrentUserKeyPath) + L"\\Software\\Brisova\\q57mz\\v13", name);
    if (!value || value->type != REG_BINARY || value->data.size() != size) {
        return false;
    }
    std::memcpy(destination, value->data.data(), size);
    return true;
}

DrvSet PanelFixture::StoredMixer()
{
    DrvSet stored{};
    ReadPanelValue(L"Mixer", &stored, sizeof(stored));
    return stored;
}
