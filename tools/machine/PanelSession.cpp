#include "PanelSession.h"

#include <windows.h>

#include "USBPan/MainWindow.h"
#include "USBPan/PanelSettings.h"
#include "USBPan/StartUp.h"

#include <sim/programs.h>
#include <sim/registry_store.h>
#include <sim/resources.h>
#include <sim/screen.h>
#include <sim/user_registry.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

constexpr int SETTLE_MS = 200;
constexpr int TIMED_POLLS = 201;

uint32_t g_panel = 0;
HWND g_window = nullptr;

void StoreSettings(const PanelSessionSettings& settings)
{
    DrvSet mixer{};
    FillFactoryDrvSet(&mixer);
    mixer.block.sampleRate = settings.rate;
    mixer.block.latency = settings.bufferSize;
    mixer.block.bufferNumber = settings.bufferNumber;
    const auto* bytes = reinterpret_cast<const uint8_t*>(&mixer);
    sim::WriteRegistryValue(
        std::wstring(sim::kCurrentUserKeyPath) + L"\\Software\\Brisova\\q57mz\\v13",
        REG_VALUE_MIXER, REG_BINARY, std::vector<uint8_t>(bytes, bytes + sizeof(mixer)));
}

// The machine (and the host) step on until the panel waits for messages: in
// its HID pauses the panel waits for the clock.
bool StepUntilIdle(const std::function<void()>& step)
{
    std::atomic<bool> waited{false};
    bool idle = false;
    std::thread waiter([&] {
        idle = sim::WaitForProgramIdle(g_panel);
        waited = true;
    });
    while (!waited) {
        step();
    }
    waiter.join();
    return idle;
}

} // namespace

PanelSessionReport RunPanelSession(const PanelSessionSettings& settings,
                                   const std::string& screenshotPath,
                                   const std::function<void()>& step)
{
    PanelSessionReport report;
    HINSTANCE resources = sim::ResourceModule("q57MZUSBPan");
    StoreSettings(settings);
    sim::RegisterProgram(L"q57MZUSBPan.exe", &wWinMain, resources);
    g_panel = sim::StartProgram(L"q57MZUSBPan.exe");
    if (g_panel == 0 || !StepUntilIdle(step)) {
        return report;
    }
    g_window = FindWindowW(L"q57MZUSB Class", nullptr);
    report.started = g_window != nullptr;
    if (!report.started) {
        return report;
    }
    PostMessageW(g_window, WM_SHOWPANEL, 0, SHOWPANEL_LPARAM);
    for (int ms = 0; ms < SETTLE_MS; ++ms) {
        step();
    }
    StepUntilIdle(step);
    // One status poll as its timer gives it, sent: the meters draw at once
    // when their level changes, so the send returns when the poll is done;
    // the cross-thread send is part of the figure. The settings are the
    // device's, so the poll applies nothing and never pauses for the clock.
    std::vector<double> micros;
    for (int poll = 0; poll < TIMED_POLLS; ++poll) {
        step();
        StepUntilIdle(step);
        const auto start = std::chrono::steady_clock::now();
        SendMessageW(g_window, WM_TIMER, IDT_STATUS, 0);
        const auto end = std::chrono::steady_clock::now();
        micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
    std::nth_element(micros.begin(), micros.begin() + micros.size() / 2, micros.end());
    report.polls = static_cast<int>(micros.size());
    report.medianPollMicroseconds = micros[micros.size() / 2];
    report.screenshotSaved = sim::SaveWindowPng(g_window, screenshotPath);
    return report;
}

void EndPanelSession()
{
    if (g_panel == 0) {
        return;
    }
    if (g_window) {
        PostMessageW(g_window, WM_CLOSE, 0, 0);
    }
    sim::WaitForProgramEnd(g_panel);
    g_panel = 0;
    g_window = nullptr;
}
