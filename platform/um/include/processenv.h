// The calling process's command line, as the test or the shell that
// started the program gave it (sim/command_line.h); the process's name when
// none was given.
#pragma once

#include <windef.h>

EXTERN_C LPWSTR WINAPI GetCommandLineW(VOID);
// In code page 1252.
EXTERN_C LPSTR WINAPI GetCommandLineA(VOID);

#ifdef UNICODE
#define GetCommandLine GetCommandLineW
#else
#define GetCommandLine GetCommandLineA
#endif
