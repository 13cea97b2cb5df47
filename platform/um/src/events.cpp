// Events and CloseHandle over the machine's system calls.
#include "last_error.h"

#include <sim/verifier.h>

namespace {

HANDLE CreateEventWithAccess(LPCWSTR name, bool manualReset, bool initialState, DWORD access)
{
    if (name != nullptr) {
        sim::ReportViolation(sim::Rule::SimulationMisuse, "CreateEventW",
                             "named events are not supported");
    }
    void* handle = nullptr;
    if (!um::Succeeded(km::user::CreateEvent(manualReset, initialState, access, &handle))) {
        return nullptr;
    }
    return handle;
}

} // namespace

HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset,
                           BOOL bInitialState, LPCWSTR lpName)
{
    (void)lpEventAttributes;
    return CreateEventWithAccess(lpName, bManualReset != FALSE, bInitialState != FALSE,
                                 EVENT_ALL_ACCESS);
}

HANDLE WINAPI CreateEventExW(LPSECURITY_ATTRIBUTES lpEventAttributes, LPCWSTR lpName, DWORD dwFlags,
                             DWORD dwDesiredAccess)
{
    (void)lpEventAttributes;
    return CreateEventWithAccess(lpName, (dwFlags & CREATE_EVENT_MANUAL_RESET) != 0,
                                 (dwFlags & CREATE_EVENT_INITIAL_SET) != 0, dwDesiredAccess);
}

BOOL WINAPI SetEvent(HANDLE hEvent)
{
    return um::Succeeded(km::user::SetEvent(hEvent));
}

BOOL WINAPI ResetEvent(HANDLE hEvent)
{
    return um::Succeeded(km::user::ResetEvent(hEvent));
}

BOOL WINAPI CloseHandle(HANDLE hObject)
{
    return um::Succeeded(km::user::CloseHandle(hObject));
}
