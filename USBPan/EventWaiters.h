// The two threads that wait for the events the USB driver signals: input
// lost (kept by the driver, never set) and unmap (the driver released the
// panel's status mapping at device stop).
#pragma once

#include <windows.h>

HANDLE StartInputLostThread();
HANDLE StartUnmapEventThread();
bool StopInputLostThread(HANDLE thread);
bool StopUnmapEventThread(HANDLE thread);

// The handles PanelINIT and the arrival keep for the stops.
extern HANDLE g_hInputLostThread;
extern HANDLE g_hUnmapEventThread;
void StartEventThreads();
void StopEventThreads();

// On the main thread, for a WM_UNMAPNOTICE the unmap waiter posted.
void OnUnmapNotice(WPARAM generation);
void OnUnmapEvent();
