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
#define MAXIMUM_WAIT_OBJECTS 64

// Waits by the machine's clock: a time-out elapses as the clock advances.
// Events and threads are waitable.
EXTERN_C DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);
// WAIT_OBJECT_0 plus the index of the first signalled object, or with
// bWaitAll once all are signalled at the same time.
EXTERN_C DWORD WINAPI WaitForMultipleObjects(DWORD nCount, CONST HANDLE* lpHandles, BOOL bWaitAll,
                                             DWORD dwMilliseconds);
