// The calling thread's last error.
#pragma once

#include <windef.h>

EXTERN_C DWORD WINAPI GetLastError(VOID);
EXTERN_C VOID WINAPI SetLastError(DWORD dwErrCode);
