// The program's entry: single instance, the main window and its message
// loop.
#include "USBPan/StartUp.h"

#include "controls/ControlKit.h"
#include "controls/WndBase.h"

#include "USBPan/DriverInfo.h"
#include "USBPan/EventWaiters.h"
#include "USBPan/MainWindow.h"
#include "USBPan/PanelSettings.h"
#include "USBPan/TrayIcon.h"
#include "USBPan/resource.h"

#include "shared/DrvControlGuid.h"

#include <shellapi.h>

#include <cwchar>

namespace {

constexpr int ACCELERATOR_TABLE = 116; // absent: translation takes nothing

void LoadTitle(HINSTANCE instance)
{
    uint32_t vendor = 0;
    uint32_t product = 0;
    WCHAR title[TITLE_CHARS] = {};
    if (!FindDriverInfo(GUID_DEVINTERFACE_DRVCONTROL, &vendor, &product, title, TITLE_CHARS)) {
        LoadStringW(instance, IDS_TITLE, title, TITLE_CHARS);
    }
    wcsncpy(g_szTrayTip, title, TITLE_CHARS - 1);
    wcsncpy(g_szTitle, title, TITLE_CHARS - 1);
}

// A second start brings the first instance forward and ends.
bool ShowFirstInstance()
{
    HWND first = FindWindowW(g_szWindowClass, nullptr);
    if (!first) {
        return false;
    }
    SetForegroundWindow(first);
    PostMessageW(first, WM_SHOWPANEL, 0, SHOWPANEL_LPARAM);
    return true;
}

} // namespace

bool IsDefaultSwitch(LPCWSTR commandLine)
{
    int count = 0;
    LPWSTR* arguments = CommandLineToArgvW(commandLine, &count);
    if (!arguments) {
        return false;
    }
    const bool isDefault = count == 2 && wcscmp(arguments[1], L"/default") == 0;
    LocalFree(arguments);
    return isDefault;
}

PanelStart StartPanelProgram(HINSTANCE instance)
{
    g_bDefaultSwitch = IsDefaultSwitch(GetCommandLineW()) ? 1 : 0;
    g_hInstance = instance;
    LoadTitle(instance);
    LoadStringW(instance, IDS_WINDOW_CLASS, g_szWindowClass, TITLE_CHARS);
    if (ShowFirstInstance()) {
        return PanelStart::SecondInstance;
    }
    RegisterCustomControls(instance);
    RegisterWndBaseClass(instance);
    RegisterMainWindowClass(instance);
    return CreateMainWindow(instance) ? PanelStart::Running : PanelStart::NoWindow;
}

int RunPanelMessageLoop(HINSTANCE instance)
{
    HACCEL accelerators = LoadAcceleratorsW(instance, MAKEINTRESOURCEW(ACCELERATOR_TABLE));
    MSG message{};
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (!TranslateAcceleratorW(message.hwnd, accelerators, &message)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    return static_cast<int>(message.wParam);
}

void EndPanelProgram(HINSTANCE instance)
{
    UnregisterCustomControls();
    StopInputLostThread(g_hInputLostThread);
    StopUnmapEventThread(g_hUnmapEventThread);
    UnregisterWndBaseClass(instance);
    UnregisterClassW(g_szWindowClass, instance);
}

extern "C" int WINAPI wWinMain(HINSTANCE instance, HINSTANCE /*previous*/, LPWSTR /*commandLine*/,
                               int /*showCommand*/)
{
    const PanelStart start = StartPanelProgram(instance);
    if (start == PanelStart::SecondInstance) {
        return 0;
    }
    const int exitCode = start == PanelStart::Running ? RunPanelMessageLoop(instance) : 0;
    EndPanelProgram(instance);
    return exitCode;
}
