#include "USBPan/MainWindow.h"

#include "controls/Controls.h"

#include "USBPan/ChannelStrip.h"
#include "USBPan/DeviceChange.h"
#include "USBPan/EventWaiters.h"
#include "USBPan/Panel.h"
#include "USBPan/PanelSettings.h"
#include "USBPan/StartUp.h"
#include "USBPan/TrayIcon.h"
#include "USBPan/resource.h"

#include "shared/DrvControlGuid.h"

namespace {

constexpr int FADERS_PER_APPLY = 4;
constexpr int WINDOW_MARGIN = 12;
constexpr WPARAM PBT_QUERY_SUSPEND = 0;
constexpr WPARAM PBT_QUERY_STANDBY = 1;
constexpr WPARAM PBT_SUSPEND = 4;
constexpr WPARAM PBT_STANDBY = 5;
constexpr WPARAM PBT_RESUME_AUTOMATIC = 18;

HBITMAP g_hBackground = nullptr;
int g_faderMessages = 0;

SIZE BitmapSize(HBITMAP bitmap)
{
    BITMAP info{};
    if (!bitmap || !GetObjectW(bitmap, sizeof(info), &info)) {
        return SIZE{0, 0};
    }
    return SIZE{info.bmWidth, info.bmHeight};
}

// A stored coordinate that is negative, or cuts the window at the far edge
// of the primary screen, gives way to the centred one.
int PlaceOnScreen(int stored, int centred, int screen, int extent)
{
    return static_cast<unsigned>(stored) > static_cast<unsigned>(screen - extent) ? centred
                                                                                  : stored;
}

void OnCreate(HWND hwnd, HINSTANCE instance)
{
    g_hMainWnd = hwnd;
    RegisterDeviceInterfaceNotification(hwnd, GUID_DEVINTERFACE_DRVCONTROL);
    g_hBackground = LoadBitmapCached(instance, L"IDB_BAK_REV_A");
    SetControlBackground(g_hBackground);
    const SIZE size = BitmapSize(g_hBackground);
    const int screenWidth = GetSystemMetrics(SM_CXSCREEN);
    const int screenHeight = GetSystemMetrics(SM_CYSCREEN);
    const int x0 = (screenWidth - size.cx) / 2;
    const int y0 = (screenHeight - size.cy) / 2;
    int x = x0;
    int y = y0;
    ReadRegValue(REG_VALUE_WIN_X, &x, &x, sizeof(x));
    ReadRegValue(REG_VALUE_WIN_Y, &y, &y, sizeof(y));
    x = PlaceOnScreen(x, x0, screenWidth, size.cx);
    y = PlaceOnScreen(y, y0, screenHeight, size.cy);
    const int width = size.cx + WINDOW_MARGIN + 2 * GetSystemMetrics(SM_CXBORDER) +
                      GetSystemMetrics(SM_CXDLGFRAME);
    const int height = size.cy + WINDOW_MARGIN + 2 * GetSystemMetrics(SM_CYBORDER) +
                       GetSystemMetrics(SM_CYDLGFRAME) + GetSystemMetrics(SM_CYCAPTION) +
                       GetSystemMetrics(SM_CYMENU);
    MoveWindow(hwnd, x, y, width, height, FALSE);
    PanelINIT(instance, hwnd);
    SetTimer(hwnd, IDT_MENU_REFRESH, MENU_REFRESH_PERIOD_MS, nullptr);
    SetTimer(hwnd, IDT_STATUS, STATUS_PERIOD_MS, nullptr);
}

void OnPaint(HWND hwnd)
{
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(hwnd, &paint);
    HDC memory = CreateCompatibleDC(dc);
    HGDIOBJ previous = SelectObject(memory, g_hBackground);
    const SIZE size = BitmapSize(g_hBackground);
    BitBlt(dc, 0, 0, size.cx, size.cy, memory, 0, 0, SRCCOPY);
    SelectObject(memory, previous);
    DeleteDC(memory);
    EndPaint(hwnd, &paint);
}

void OnTimer(HWND hwnd, UINT_PTR id)
{
    if (!g_pPanel) {
        return;
    }
    if (id == IDT_STATUS) {
        g_pPanel->PollStatus(hwnd);
    } else if (id == IDT_MENU_REFRESH) {
        KillTimer(hwnd, IDT_MENU_REFRESH);
        UpdateAllMenus(hwnd);
        SetTimer(hwnd, IDT_MENU_REFRESH, MENU_REFRESH_PERIOD_MS, nullptr);
    }
}

// While a fader is dragged every fourth message reaches the device; the
// release and a wheel turn always do.
void OnVScroll(HWND hwnd, WPARAM wParam, HWND control)
{
    const int id = GetWindowLongW(control, GWL_ID);
    const LPARAM position = GetCtrlPos(control);
    const int left = static_cast<short>(LOWORD(position));
    const int right = static_cast<short>(HIWORD(position));
    if (!g_bDevicePresent) {
        return;
    }
    if ((id & 0xFF00) == IDC_FADER) {
        const uint32_t strip = static_cast<uint32_t>(id & 0xFF);
        if (strip >= STRIP_COUNT) {
            return;
        }
        g_pPanel->SetStripLevels(strip, left, right);
    }
    if (g_faderMessages % FADERS_PER_APPLY == 0 || LOWORD(wParam) == DBLVS_DONE ||
        HIWORD(wParam) != 0) {
        g_faderMessages = 0;
        g_pPanel->Apply(hwnd);
    }
    ++g_faderMessages;
    WriteRegValue(REG_VALUE_MIXER, &g_pPanel->m_currentSet, sizeof(DrvSet));
}

void OnPowerBroadcast(HWND hwnd, WPARAM event)
{
    if (!g_bDevicePresent) {
        return;
    }
    switch (event) {
    case PBT_QUERY_SUSPEND:
    case PBT_QUERY_STANDBY:
    case PBT_SUSPEND:
    case PBT_STANDBY: SaveWindowPos(hwnd); break;
    case PBT_RESUME_AUTOMATIC: g_pPanel->Resync(hwnd); break;
    default: break;
    }
}

// Whatever the device, the application object goes with the window.
void OnDestroy(HWND hwnd)
{
    ShutdownPanel(hwnd);
    UnregisterDeviceInterfaceNotification();
}

void ToggleTopmost(HWND hwnd)
{
    g_bTopmost = !g_bTopmost;
    SetWindowPos(hwnd, g_bTopmost ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                 SWP_NOSIZE | SWP_NOMOVE);
    UpdateTopmostMenu(hwnd);
}

void ShowPanel(HWND hwnd)
{
    ShowWindow(hwnd, SW_SHOWNORMAL);
    SetFocus(hwnd);
    SetActiveWindow(hwnd);
    SetForegroundWindow(hwnd);
}

LRESULT OnWindowCommand(HWND hwnd, WPARAM wParam, LPARAM lParam)
{
    switch (LOWORD(wParam)) {
    case IDM_CLOSE_WINDOW:
        ShowWindow(hwnd, SW_HIDE);
        SaveWindowPos(hwnd);
        break;
    case IDM_EXIT:
        SaveWindowPos(hwnd);
        ShowWindow(hwnd, SW_HIDE);
        break;
    case IDM_ALWAYS_ON_TOP: ToggleTopmost(hwnd); break;
    case IDM_IGNORED: break;
    default: OnCommand(hwnd, LOWORD(wParam), reinterpret_cast<HWND>(lParam)); break;
    }
    return 0;
}

} // namespace

HWND g_hMainWnd = nullptr;
int g_bTopmost = 0;
WCHAR g_szTitle[TITLE_CHARS] = {};
WCHAR g_szWindowClass[TITLE_CHARS] = {};

ATOM RegisterMainWindowClass(HINSTANCE instance)
{
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = MainWndProc;
    windowClass.hInstance = instance;
    windowClass.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(IDI_PANEL));
    windowClass.hIconSm = windowClass.hIcon;
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    windowClass.lpszMenuName = MAKEINTRESOURCEW(IDR_PANEL_MENU);
    windowClass.lpszClassName = g_szWindowClass;
    return RegisterClassExW(&windowClass);
}

bool CreateMainWindow(HINSTANCE instance)
{
    HWND hwnd =
        CreateWindowExW(0, g_szWindowClass, g_szTitle, WS_POPUP | WS_CAPTION | WS_SYSMENU,
                        CW_USEDEFAULT, 0, CW_USEDEFAULT, 0, nullptr, nullptr, instance, nullptr);
    if (!hwnd) {
        return false;
    }
    g_hMainWnd = hwnd;
    StartEventThreads();
    ShowWindow(hwnd, SW_HIDE);
    UpdateWindow(hwnd);
    return true;
}

LRESULT CALLBACK MainWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message != 0 && message == TaskbarCreatedMessage()) {
        AddTrayIcon();
    }
    switch (message) {
    case WM_CREATE:
        InitTrayIconData(hwnd);
        RegisterTaskbarCreated();
        OnCreate(hwnd, reinterpret_cast<const CREATESTRUCTW*>(lParam)->hInstance);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        OnDestroy(hwnd);
        RemoveTrayIcon();
        return 0;
    case WM_PAINT: OnPaint(hwnd); return 0;
    case WM_ENDSESSION:
        // FALSE: the log-off or shutdown was cancelled after all.
        if (wParam) {
            ShutdownPanel(hwnd);
        }
        return 0;
    case WM_COMMAND: return OnWindowCommand(hwnd, wParam, lParam);
    case WM_SYSCOMMAND:
        if ((wParam & 0xFFF0) != SC_CLOSE) {
            return DefWindowProcW(hwnd, message, wParam, lParam);
        }
        SaveWindowPos(hwnd);
        ShowWindow(hwnd, SW_HIDE);
        return 0;
    case WM_TIMER: OnTimer(hwnd, wParam); return 0;
    case WM_HSCROLL: return 0;
    case WM_VSCROLL: OnVScroll(hwnd, wParam, reinterpret_cast<HWND>(lParam)); return 0;
    case WM_MOUSEMOVE:
        if (GetForegroundWindow() == hwnd) {
            SetFocus(hwnd);
        }
        return 0;
    case WM_LBUTTONUP: return 0;
    case WM_POWERBROADCAST: OnPowerBroadcast(hwnd, wParam); return 0;
    case WM_DEVICECHANGE:
        OnDeviceChange(hwnd, wParam, reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam));
        return 0;
    case MIXER_CONTROL_CHANGE: return 0;
    case WM_TRAYICON:
        if (LOWORD(lParam) == WM_LBUTTONDOWN || LOWORD(lParam) == WM_RBUTTONDOWN) {
            ShowWindow(hwnd, SW_SHOWNORMAL);
            SetForegroundWindow(hwnd);
        }
        return 0;
    case WM_SHOWPANEL: ShowPanel(hwnd); return 0;
    case WM_UNMAPNOTICE: OnUnmapNotice(wParam); return 0;
    default: return DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

void SaveWindowPos(HWND hwnd)
{
    RECT rect{};
    GetWindowRect(hwnd, &rect);
    const int x = rect.left;
    const int y = rect.top;
    WriteRegValue(REG_VALUE_WIN_X, &x, sizeof(x));
    WriteRegValue(REG_VALUE_WIN_Y, &y, sizeof(y));
}

LPARAM GetCtrlPos(HWND control)
{
    return SendMessageW(control, SBM_GETPOS, 0, 0);
}

LPCWSTR GetWindowTitle()
{
    return g_szTitle;
}
