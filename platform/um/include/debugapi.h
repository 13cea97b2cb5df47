// Text for the debugger: the machine's debug output, which the kernel's
// DbgPrint also reaches.
#pragma once

#include <windef.h>

EXTERN_C VOID WINAPI OutputDebugStringA(LPCSTR lpOutputString);
// Converted to the system code page (1252) first, as Windows does.
EXTERN_C VOID WINAPI OutputDebugStringW(LPCWSTR lpOutputString);

#ifdef UNICODE
#define OutputDebugString OutputDebugStringW
#else
#define OutputDebugString OutputDebugStringA
#endif
