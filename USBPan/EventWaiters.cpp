#include "USBPan/EventWaiters.h"

#include "USBPan/DeviceChange.h"

#include "USBPan/MainWindow.h"
#include "USBPan/Panel.h"
#include "USBPan/PanelSettings.h"

#include "devaccess/DrvControl.h"
#include "shared/DrvCommand.h"

#include <atomic>

namespace {

constexpr SIZE_T WAITER_STACK_BYTES = 4096;

// One waiter: the driver's event, and an event of the panel's own by which
// a stop ends the thread whatever the driver did with its event.
struct CEventWaiter
{
    DWORD command;
    bool postsUnmap;
    HANDLE driverEvent;
    HANDLE stopEvent;
    // Changed by every stop, so a notice posted before the stop is dropped.
    std::atomic<long> generation;
};

CEventWaiter g_inputLost = {DRVCMD_PANEL_SET_INPUT_LOST_EVENT, false, nullptr, nullptr, {0}};
CEventWaiter g_unmap = {DRVCMD_PANEL_SET_UNMAP_EVENT, true, nullptr, nullptr, {0}};

// The unmap waiter only posts: the main thread unmaps and clears the status
// pointer, so the waiter never races the 33 ms poll, and a stop that waits
// for the waiter never waits for a thread that waits for the main thread.
DWORD WINAPI WaiterThreadProc(LPVOID parameter)
{
    auto* waiter = static_cast<CEventWaiter*>(parameter);
    const HANDLE events[2] = {waiter->stopEvent, waiter->driverEvent};
    for (;;) {
        const DWORD woken = WaitForMultipleObjects(2, events, FALSE, INFINITE);
        if (woken != WAIT_OBJECT_0 + 1) {
            return 0;
        }
        if (waiter->postsUnmap) {
            PostMessageW(g_hMainWnd, WM_UNMAPNOTICE, static_cast<WPARAM>(waiter->generation.load()),
                         0);
        }
    }
}

void CloseWaiterEvents(CEventWaiter& waiter)
{
    CloseHandle(waiter.driverEvent);
    CloseHandle(waiter.stopEvent);
    waiter.driverEvent = nullptr;
    waiter.stopEvent = nullptr;
}

void EndWaiter(CEventWaiter& waiter, HANDLE thread)
{
    ++waiter.generation;
    SetEvent(waiter.stopEvent);
    if (thread) {
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
    CloseWaiterEvents(waiter);
}

HANDLE StartWaiter(CEventWaiter& waiter)
{
    if (!g_bDevicePresent || waiter.driverEvent) {
        return nullptr;
    }
    waiter.driverEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    waiter.stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!waiter.driverEvent || !waiter.stopEvent) {
        CloseWaiterEvents(waiter);
        return nullptr;
    }
    HANDLE thread =
        CreateThread(nullptr, WAITER_STACK_BYTES, WaiterThreadProc, &waiter, 0, nullptr);
    if (!thread) {
        CloseWaiterEvents(waiter);
        return nullptr;
    }
    CDrvControl* control = g_pPanel ? g_pPanel->m_pDrvControl : nullptr;
    if (!control || !control->RegisterEvent(waiter.driverEvent, waiter.command)) {
        // A refused registration leaves no thread waiting on an event that
        // nobody will set or close.
        EndWaiter(waiter, thread);
        return nullptr;
    }
    return thread;
}

bool StopWaiter(CEventWaiter& waiter, HANDLE thread)
{
    if (!g_bDevicePresent) {
        return false;
    }
    if (CDrvControl* control = g_pPanel ? g_pPanel->m_pDrvControl : nullptr) {
        control->RegisterEvent(nullptr, waiter.command); // fails after a removal
    }
    if (waiter.stopEvent) {
        EndWaiter(waiter, thread);
    }
    return true;
}

} // namespace

HANDLE g_hInputLostThread = nullptr;
HANDLE g_hUnmapEventThread = nullptr;

HANDLE StartInputLostThread()
{
    return StartWaiter(g_inputLost);
}

HANDLE StartUnmapEventThread()
{
    return StartWaiter(g_unmap);
}

bool StopInputLostThread(HANDLE thread)
{
    return StopWaiter(g_inputLost, thread);
}

bool StopUnmapEventThread(HANDLE thread)
{
    return StopWaiter(g_unmap, thread);
}

void StartEventThreads()
{
    g_hInputLostThread = StartInputLostThread();
    g_hUnmapEventThread = StartUnmapEventThread();
}

void StopEventThreads()
{
    StopInputLostThread(g_hInputLostThread);
    StopUnmapEventThread(g_hUnmapEventThread);
    g_hInputLostThread = nullptr;
    g_hUnmapEventThread = nullptr;
}

void OnUnmapNotice(WPARAM generation)
{
    if (static_cast<long>(generation) == g_unmap.generation.load() && g_unmap.stopEvent) {
        OnUnmapEvent();
        RestoreStatusMapping();
    }
}

void OnUnmapEvent()
{
    SaveWindowPos(g_hMainWnd);
    if (!g_pPanel) {
        return;
    }
    CPanel& panel = *g_pPanel;
    ShowWindow(panel.m_hVrloWindow, SW_HIDE);
    WriteRegValue(REG_VALUE_MIXER, &panel.m_currentSet, sizeof(DrvSet));
    if (panel.m_pStatus && panel.m_pDrvControl) {
        uint64_t address = reinterpret_cast<uint64_t>(panel.m_pStatus);
        panel.m_pDrvControl->MapStatus(0, &panel.m_statusToken, &address);
        panel.m_pStatus = nullptr;
        panel.m_statusToken = 0;
    }
}
