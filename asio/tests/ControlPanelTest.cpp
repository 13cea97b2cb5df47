// controlPanel: the running panel's main window is asked to show itself
// with the panel's own message.

#include "asio/tests/AsioHost.h"

#include <windows.h>

#include <sim/programs.h>

namespace asiotest {
namespace {

constexpr UINT kShowPanel = WM_USER + 5;
constexpr LPARAM kShowPanelParam = 515;

LRESULT CALLBACK PanelProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcW(window, message, wParam, lParam);
}

class ControlPanelTest : public AsioHostTest
{
protected:
    void TearDown() override
    {
        if (m_driver != nullptr) {
            InHost([&] { m_driver->Release(); });
        }
        if (m_window != nullptr) {
            sim::RunInProcess(m_panel, [&] {
                DestroyWindow(m_window);
                UnregisterClassW(L"q57MZUSB Class", GetModuleHandleW(nullptr));
            });
        }
        sim::ExitProcess(m_panel);
        AsioHostTest::TearDown();
    }

    // The panel's main window, in a process of its own.
    void StartPanelWindow()
    {
        sim::RunInProcess(m_panel, [&] {
            WNDCLASSW windowClass = {};
            windowClass.lpfnWndProc = &PanelProc;
            windowClass.hInstance = GetModuleHandleW(nullptr);
            windowClass.lpszClassName = L"q57MZUSB Class";
            ASSERT_NE(0, RegisterClassW(&windowClass));
            m_window = CreateWindowExW(0, L"q57MZUSB Class", L"q57mz", WS_OVERLAPPEDWINDOW, 0, 0,
                                       100, 100, nullptr, nullptr, windowClass.hInstance, nullptr);
            ASSERT_NE(nullptr, m_window);
        });
    }

    // The show requests waiting in the panel's queue.
    std::vector<MSG> ShowRequests()
    {
        std::vector<MSG> requests;
        sim::RunInProcess(m_panel, [&] {
            MSG message;
            while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
                if (message.message == kShowPanel) {
                    requests.push_back(message);
                }
            }
        });
        return requests;
    }

    sim::Process m_panel = sim::CreateProcess("q57MZUSBPan.exe");
    HWND m_window = nullptr;
    IASIO* m_driver = nullptr;
};

TEST_F(ControlPanelTest, TheRunningPanelIsAskedToShowItselfOnce)
{
    StartPanelWindow();
    m_driver = CreateDriver();
    ASSERT_NE(nullptr, m_driver);
    ASIOError result = ASE_NotPresent;
    InHost([&] { result = m_driver->controlPanel(); });
    EXPECT_EQ(ASE_OK, result);

    const std::vector<MSG> requests = ShowRequests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ(m_window, requests[0].hwnd);
    EXPECT_EQ(0u, requests[0].wParam);
    EXPECT_EQ(kShowPanelParam, requests[0].lParam);
    HWND foreground = nullptr;
    sim::RunInProcess(m_panel, [&] { foreground = GetForegroundWindow(); });
    EXPECT_EQ(m_window, foreground);
}

int WINAPI PanelProgram(HINSTANCE, HINSTANCE, LPWSTR, int)
{
    return 0;
}

TEST_F(ControlPanelTest, WithoutThePanelItsProgramIsStartedOnce)
{
    sim::RegisterProgram(L"q57MZUSBPan.exe", &PanelProgram);
    m_driver = CreateDriver();
    ASSERT_NE(nullptr, m_driver);
    ASIOError result = ASE_NotPresent;
    InHost([&] { result = m_driver->controlPanel(); });
    EXPECT_EQ(ASE_OK, result);

    const std::vector<sim::StartedProgram> started = sim::StartedPrograms();
    ASSERT_EQ(1u, started.size());
    EXPECT_EQ(SW_SHOWNORMAL, started[0].showCommand);
    EXPECT_EQ(0, sim::WaitForProgramEnd(started[0].processId));
    EXPECT_TRUE(ShowRequests().empty());
}

} // namespace
} // namespace asiotest
