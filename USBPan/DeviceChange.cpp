#include "USBPan/DeviceChange.h"

#include "devaccess/DrvControl.h"

#include "USBPan/EventWaiters.h"
#include "USBPan/MainWindow.h"
#include "USBPan/Panel.h"
#include "USBPan/StartUp.h"
#include "USBPan/TrayIcon.h"

#include "shared/DrvCommand.h"
#include "shared/DrvControlGuid.h"

namespace {

HDEVNOTIFY g_hDeviceNotify = nullptr;

bool IsControlInterface(const DEV_BROADCAST_HDR* header)
{
    if (!header || header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE) {
        return false;
    }
    const auto* notice = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(header);
    return IsEqualGUID(notice->dbcc_classguid, GUID_DEVINTERFACE_DRVCONTROL) != 0;
}

void OnArrival(HWND hwnd)
{
    if (!g_pPanel) {
        return;
    }
    // Only one device at a time: a second unit's arrival opens nothing. A
    // stop and start the panel saw only after both (a rebalance) arrives
    // here too, with the status block dropped at the stop.
    if (g_bDevicePresent) {
        RestoreStatusMapping();
        return;
    }
    g_bDevicePresent = g_pPanel->OpenDevice(hwnd);
    if (!g_bDevicePresent) {
        return;
    }
    ReadDriverInfoAndMatchHid(hwnd);
    g_pPanel->restoreWDMVolume();
    SetWindowTextW(hwnd, g_szTitle);
    UpdateAllMenus(hwnd);
    StartEventThreads();
    AddTrayIcon();
}

void OnRemoval(HWND hwnd)
{
    if (!g_bDevicePresent || OpenedDeviceAnswers()) {
        return;
    }
    StopEventThreads();
    SaveWindowPos(hwnd);
    ShowDisabledTitle(hwnd);
    g_pPanel->CloseDevice();
    g_pPanel->ShowStrips(SW_HIDE);
    ClearWheelStepMenu(hwnd);
    UpdateLatencyMenu(hwnd);
    UpdateBufferNumberMenu(hwnd);
    UpdateSampleRateMenu(hwnd);
    UpdateMixMenu(hwnd);
    g_bDevicePresent = 0;
    RemoveTrayIcon();
}

} // namespace

// Another unit's removal leaves the panel's device answering.
bool OpenedDeviceAnswers()
{
    CDrvControl* control = g_pPanel ? g_pPanel->m_pDrvControl : nullptr;
    return control && control->Identify(DRV_INTERFACE_VERSION_MAJOR, DRV_INTERFACE_VERSION_MINOR);
}

void RestoreStatusMapping()
{
    if (!g_bDevicePresent || !g_pPanel || g_pPanel->m_pStatus || !OpenedDeviceAnswers()) {
        return;
    }
    uint64_t token = 0;
    uint64_t address = 0;
    g_pPanel->m_pDrvControl->MapStatus(1, &token, &address);
    g_pPanel->m_pStatus = reinterpret_cast<DrvStatus*>(address);
    g_pPanel->m_statusToken = token;
}

bool RegisterDeviceInterfaceNotification(HWND hwnd, const GUID& classGuid)
{
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof(filter);
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = classGuid;
    g_hDeviceNotify = RegisterDeviceNotificationW(hwnd, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    return g_hDeviceNotify != nullptr;
}

void UnregisterDeviceInterfaceNotification()
{
    if (g_hDeviceNotify) {
        UnregisterDeviceNotification(g_hDeviceNotify);
        g_hDeviceNotify = nullptr;
    }
}

void OnDeviceChange(HWND hwnd, WPARAM event, const DEV_BROADCAST_HDR* header)
{
    if (!IsControlInterface(header)) {
        return;
    }
    if (event == DBT_DEVICEARRIVAL) {
        OnArrival(hwnd);
    } else if (event == DBT_DEVICEREMOVECOMPLETE) {
        OnRemoval(hwnd);
    }
}
