// The panel program on the simulated machine with the real USB driver: the
// program file installed, started as a process of its own, and a person at
// its menus, its tray icon and its controls. Every step waits until the
// panel is idle again.
#pragma once

#include <windows.h>

#include "USBPan/Panel.h"
#include "USBPan/tests/DriverSide.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>

class PanelFixture : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts the panel and waits until it is idle; its window afterwards.
    uint32_t StartPanel(const std::wstring& commandLine = L"");
    // WM_CLOSE from another program: the window is destroyed and the
    // program ends. Gives the exit code.
    int ClosePanel();
    // The device plugged in, the panel started, shown and past its first
    // menu refreshes.
    void StartWithDevice();
    bool PanelRunning() const { return m_panel != 0; }

    // Time enough for what the panel does about a message, HID pauses
    // included (the panel's thread sleeps in machine time), then until it
    // waits for messages again.
    void Idle();
    // The machine's time with the panel's timers and threads.
    void RunFor(std::chrono::milliseconds duration);
    // A pick from the menu bar, then what the next refreshes show.
    void Choose(UINT id);
    // A message from another program. (A send would wait for the panel's
    // thread, which waits for the clock in its HID pauses.)
    void Post(UINT message, WPARAM wParam, LPARAM lParam);

    void PlugIn();
    void Unplug();

    // The panel's state, read while it is idle.
    CPanel& Panel() const { return *g_pPanel; }
    std::wstring Title() const;
    bool Checked(UINT id) const;
    bool Visible() const { return IsWindowVisible(m_window) != FALSE; }
    bool TrayIconShown() const;
    // The panel's two waiter threads (4096-byte stacks) still running.
    int RunningWaiters() const;
    bool EventThreadsRunning() const { return RunningWaiters() == 2; }
    // A value of the panel's key as the machine's registry holds it; false,
    // and the destination left alone, unless it is binary of `size` bytes.
    static bool ReadPanelValue(const std::wstring& name, void* destination, size_t size);
    static DrvSet StoredMixer();

    HWND m_window = nullptr;
    uint32_t m_panel = 0;
};
