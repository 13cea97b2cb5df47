#include "devaccess/DeviceListener.h"

#include <dbt.h>

#include "devaccess/DrvControl.h"

namespace {

constexpr wchar_t kListenerClass[] = L"DeviceListener";
constexpr int kHeldLists = 2;

struct DeviceListener
{
    HWND window;
    HDEVNOTIFY notification;
    DeviceListenerCallback callback;
    void* context;
    // The lists handed out most recently, each with the listener's
    // reference; the callback may still use the older one.
    CDrvControl* held[kHeldLists];
};

DeviceListener g_listener;

struct EventName
{
    WPARAM event;
    const char* text;
};

constexpr EventName kEventNames[] = {
    {DBT_DEVNODES_CHANGED, "DBT_DEVNODES_CHANGED\n"},
    {DBT_QUERYCHANGECONFIG, "DBT_QUERYCHANGECONFIG\n"},
    {DBT_CONFIGCHANGED, "DBT_CONFIGCHANGED\n"},
    {DBT_CONFIGCHANGECANCELED, "DBT_CONFIGCHANGECANCELED\n"},
    {DBT_DEVICEQUERYREMOVE, "DBT_DEVICEQUERYREMOVE\n"},
    {DBT_DEVICEQUERYREMOVEFAILED, "DBT_DEVICEQUERYREMOVEFAILED\n"},
    {DBT_DEVICEREMOVEPENDING, "DBT_DEVICEREMOVEPENDING\n"},
    {DBT_DEVICETYPESPECIFIC, "DBT_DEVICETYPESPECIFIC\n"},
    {DBT_CUSTOMEVENT, "DBT_CUSTOMEVENT\n"},
    {DBT_USERDEFINED, "DBT_USERDEFINED\n"},
};

bool IsInterfaceEvent(LPARAM lParam)
{
    const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam);
    return header != nullptr && header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE;
}

void TraceEvent(WPARAM event)
{
    for (const EventName& name : kEventNames) {
        if (name.event == event) {
            OutputDebugStringA(name.text);
            return;
        }
    }
}

// A slot for a new list: the first free one, else the older list's after
// its reference is dropped.
int FreeSlot()
{
    for (int slot = 0; slot < kHeldLists; ++slot) {
        if (g_listener.held[slot] == nullptr) {
            return slot;
        }
    }
    g_listener.held[0]->Release();
    g_listener.held[0] = g_listener.held[1];
    g_listener.held[1] = nullptr;
    return kHeldLists - 1;
}

} // namespace

bool StartDeviceListener(DeviceListenerCallback callback, void* context, const GUID& interfaceClass)
{
    // No instance: the class and its window belong to the program's own
    // module, which serves the panel and the ASIO host alike.
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = &DeviceListenerWndProc;
    windowClass.lpszClassName = kListenerClass;
    if (RegisterClassW(&windowClass) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        return false;
    }
    g_listener = DeviceListener{};
    g_listener.callback = callback;
    g_listener.context = context;
    g_listener.window =
        CreateWindowExW(0, kListenerClass, L"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    if (g_listener.window == nullptr) {
        UnregisterClassW(kListenerClass, nullptr);
        return false;
    }
    SetTimer(g_listener.window, IDT_LISTENER, LISTENER_TIMER_MS, nullptr);
    DEV_BROADCAST_DEVICEINTERFACE_W filter = {};
    filter.dbcc_size = sizeof(filter);
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = interfaceClass;
    g_listener.notification =
        RegisterDeviceNotificationW(g_listener.window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    if (g_listener.notification == nullptr) {
        StopDeviceListener();
        return false;
    }
    RescanDevices();
    return true;
}

void RescanDevices()
{
    auto* devices = new CDrvControl();
    if (devices->Open() == 0) {
        g_listener.callback(g_listener.context, nullptr);
        devices->CloseAll();
        delete devices;
        StopDeviceListener();
        return;
    }
    const int slot = FreeSlot();
    devices->AddRef();
    g_listener.held[slot] = devices;
    g_listener.callback(g_listener.context, devices);
}

LRESULT CALLBACK DeviceListenerWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_DEVICECHANGE:
        if ((wParam == DBT_DEVICEARRIVAL || wParam == DBT_DEVICEREMOVECOMPLETE) &&
            IsInterfaceEvent(lParam)) {
            RescanDevices();
        } else {
            TraceEvent(wParam);
        }
        return TRUE;
    case WM_TIMER: return 0;
    default: return DefWindowProcW(window, message, wParam, lParam);
    }
}

void StopDeviceListener()
{
    if (g_listener.window == nullptr) {
        return;
    }
    KillTimer(g_listener.window, IDT_LISTENER);
    if (g_listener.notification != nullptr) {
        UnregisterDeviceNotification(g_listener.notification);
    }
    DestroyWindow(g_listener.window);
    UnregisterClassW(kListenerClass, nullptr);
    for (CDrvControl*& devices : g_listener.held) {
        if (devices != nullptr) {
            devices->Release();
            devices = nullptr;
        }
    }
    g_listener.window = nullptr;
    g_listener.notification = nullptr;
}
