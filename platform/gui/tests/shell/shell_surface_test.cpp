// The probe of the shell's surface runs on the host too, in a program of its
// own, and leaves nothing behind.
#include "../gui_fixture.h"

#include <dbt.h>
#include <sim/programs.h>
#include <sim/shell.h>

int ProbeShellSurface(HWND window, LPCWSTR commandLine);
int ProbeShellMessage(UINT message, WPARAM wParam, LPARAM lParam);

namespace {

class ShellSurfaceTest : public GuiTest
{
};

TEST_F(ShellSurfaceTest, ProgramStyleCodeRunsAndLeavesNothing)
{
    RegisterClass(L"Probe");
    HWND window = CreateTopLevel(L"Probe", WS_POPUP, 0, 0, 10, 10);
    EXPECT_EQ(ProbeShellSurface(window, L"probe.exe /default"), 1 + 2 + 4);
    EXPECT_TRUE(sim::TrayIcons().empty());
    ASSERT_EQ(sim::ShellExecutions().size(), 1u) << "no panel window: the program is started";
    EXPECT_EQ(sim::ShellExecutions()[0].file, L"q57MZUSBPan.exe");
    EXPECT_EQ(sim::WinExecCommandLines().size(), 1u);
}

TEST_F(ShellSurfaceTest, TheMessagesCarryTheirDocumentedValues)
{
    EXPECT_EQ(ProbeShellMessage(WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0), 1);
    EXPECT_EQ(ProbeShellMessage(WM_POWERBROADCAST, 18, 0), 4);
    EXPECT_EQ(ProbeShellMessage(WM_ENDSESSION, TRUE, static_cast<LPARAM>(0x80000000u)), 5);
    EXPECT_EQ(ProbeShellMessage(WM_ENDSESSION, TRUE, 0), 6);
}

} // namespace
