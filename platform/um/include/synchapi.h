// Events and waits. An event is an object of the calling process's handle
// table; a kernel driver may reference it through the handle and set it.
#pragma once

#include <minwinbase.h>
#include <windef.h>

#define CREATE_EVENT_MANUAL_RESET 0x00000001
#define CREATE_EVENT_INITIAL_SET 0x00000002

// Names are not supported: lpName must be NULL.
EXTERN_C HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset,
                                    BOOL bInitialState, LPCWSTR lpName);
EXTERN_C HANDLE WINAPI CreateEventExW(LPSECURITY_ATTRIBUTES lpEventAttributes, LPCWSTR lpName,
                                      DWORD dwFlags, DWORD dwDesiredAccess);
EXTERN_C BOOL WINAPI SetEvent(HANDLE hEvent);
EXTERN_C BOOL WINAPI ResetEvent(HANDLE hEvent);
// Waits by the machine's clock: a time-out elapses as the clock advances.
EXTERN_C DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);
