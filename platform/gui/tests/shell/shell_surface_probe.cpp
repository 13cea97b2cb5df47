// Program-style code over the shell's surface: the tray record, device
// notifications, the session and power messages, splitting the command line
// and starting programs. Compiled for the host (in the tests) and for Windows
// against mingw-w64's headers, so that what compiles here compiles there.
#include <windows.h>

#include <dbt.h>
#include <shellapi.h>

#include <cwchar>

#ifdef _WIN32
static_assert(sizeof(NOTIFYICONDATAW) == 976, "the tray record as on x64 Windows");
#endif

namespace {

// {C4FD6E98-D574-4DCE-8566-529540A106DF}
const GUID kProbeClass = {
    0xC4FD6E98, 0xD574, 0x4DCE, {0x85, 0x66, 0x52, 0x95, 0x40, 0xA1, 0x06, 0xDF}};

int OnDeviceChange(WPARAM event, LPARAM lParam)
{
    const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam);
    if (header == nullptr || header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE) {
        return event == DBT_DEVNODES_CHANGED || event == DBT_CONFIGCHANGED ? 1 : 0;
    }
    const auto* device = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(lParam);
    if (!IsEqualGUID(device->dbcc_classguid, kProbeClass)) {
        return 0;
    }
    return event == DBT_DEVICEARRIVAL ? 2 : event == DBT_DEVICEREMOVECOMPLETE ? 3 : 0;
}

} // namespace

int ProbeShellMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_DEVICECHANGE: return OnDeviceChange(wParam, lParam);
    case WM_POWERBROADCAST:
        return wParam == PBT_APMSUSPEND || wParam == PBT_APMRESUMEAUTOMATIC ||
                       wParam == PBT_APMRESUMESUSPEND
                   ? 4
                   : 0;
    case WM_QUERYENDSESSION: return TRUE;
    case WM_ENDSESSION: return (lParam & ENDSESSION_LOGOFF) != 0 ? 5 : 6;
    default: return 0;
    }
}

int ProbeShellSurface(HWND window, LPCWSTR commandLine)
{
    int found = 0;
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(commandLine, &count);
    if (argv != nullptr) {
        found += count == 2 && std::wcscmp(argv[1], L"/default") == 0 ? 1 : 0;
        LocalFree(argv);
    }

    NOTIFYICONDATAW tray{};
    tray.cbSize = sizeof(tray);
    tray.hWnd = window;
    tray.uID = 0x507;
    tray.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    tray.uCallbackMessage = WM_USER;
    std::wcsncpy(tray.szTip, L"q57mz v1.3", 99);
    Shell_NotifyIconW(NIM_DELETE, &tray);
    if (Shell_NotifyIconW(NIM_ADD, &tray)) {
        found += 2;
        Shell_NotifyIconW(NIM_DELETE, &tray);
    }

    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof(filter);
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = kProbeClass;
    if (HDEVNOTIFY notify =
            RegisterDeviceNotificationW(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE)) {
        found += 4;
        UnregisterDeviceNotification(notify);
    }

    if (HWND panel = FindWindowExA(nullptr, nullptr, "q57MZUSB Class", nullptr)) {
        PostMessageW(panel, WM_USER + 5, 0, 515);
        SetForegroundWindow(panel);
    } else {
        ShellExecuteA(nullptr, nullptr, "q57MZUSBPan.exe", nullptr, nullptr, SW_SHOWNORMAL);
    }
    WinExec("rundll32.exe shell32.dll,Control_RunDLL mmsys.cpl,@0,0", SW_SHOWNORMAL);
    return found;
}
