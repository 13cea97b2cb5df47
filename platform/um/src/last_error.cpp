// The last error, one per thread as on Windows.
#include "last_error.h"

namespace {

thread_local DWORD t_lastError = ERROR_SUCCESS;

} // namespace

namespace um {

BOOL Succeeded(km::user::Status status)
{
    if (status >= 0) {
        return TRUE;
    }
    t_lastError = km::user::DosErrorOf(status);
    return FALSE;
}

} // namespace um

DWORD WINAPI GetLastError(VOID)
{
    return t_lastError;
}

VOID WINAPI SetLastError(DWORD dwErrCode)
{
    t_lastError = dwErrCode;
}
