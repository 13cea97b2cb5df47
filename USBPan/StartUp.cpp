#include "USBPan/StartUp.h"

#include "USBPan/DriverInfo.h"
#include "USBPan/EventWaiters.h"
#include "USBPan/MainWindow.h"
#include "USBPan/Panel.h"
#include "USBPan/PanelSettings.h"
#include "USBPan/TrayIcon.h"

#include "controls/ControlKit.h"

#include "shared/DrvControlGuid.h"

#include <cwchar>

void ShowDisabledTitle(HWND hwnd)
{
    WCHAR text[TITLE_CHARS] = {};
    swprintf(text, TITLE_CHARS, L"%ls Disable", g_szTitle);
    SetWindowTextW(hwnd, text);
}

void ReadDriverInfoAndMatchHid(HWND hwnd)
{
    uint32_t vendor = 0;
    uint32_t product = 0;
    WCHAR title[TITLE_CHARS] = {};
    if (FindDriverInfo(GUID_DEVINTERFACE_DRVCONTROL, &vendor, &product, title, TITLE_CHARS)) {
        wcsncpy(g_szTitle, title, TITLE_CHARS - 1);
    }
    g_pPanel->MatchHidDevice(hwnd, vendor, product);
    if (g_pPanel->m_revisionA) {
        const uint32_t revision = 0;
        WriteRegValue(REG_VALUE_REVISION, &revision, sizeof(revision));
    }
}

void PanelINIT(HINSTANCE instance, HWND hwnd)
{
    SetControlWheelStep(1);
    if (!g_pPanel) {
        g_pPanel = new CPanel(instance, hwnd);
    }
    g_bDevicePresent = g_pPanel->OpenDevice(hwnd);
    if (!g_bDevicePresent) {
        ShowDisabledTitle(hwnd);
        return;
    }
    ReadDriverInfoAndMatchHid(hwnd);
    g_pPanel->restoreWDMVolume();
    UpdateAllMenus(hwnd);
    AddTrayIcon();
}

void ShutdownPanel(HWND hwnd)
{
    if (!g_pPanel) {
        SaveWindowPos(hwnd);
        return;
    }
    StopEventThreads();
    SaveWindowPos(hwnd);
    // The routing popup edits the settings record in place; it must not
    // outlive the object that holds the record.
    if (IsWindow(g_pPanel->m_hVrloWindow)) {
        ShowWindow(g_pPanel->m_hVrloWindow, SW_HIDE);
        DestroyWindow(g_pPanel->m_hVrloWindow);
        g_pPanel->m_hVrloWindow = nullptr;
    }
    delete g_pPanel;
    g_pPanel = nullptr;
    g_bDevicePresent = 0;
}
