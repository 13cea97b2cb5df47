// Loading DLLs into the calling process. On the host a DLL is a shared
// object built with q57_user_module; a test names the file that stands for a
// Windows path with sim::MapModulePath (sim/modules.h).
#pragma once

#include <windef.h>

#define MAX_PATH 260

#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3

typedef INT_PTR(WINAPI* FARPROC)();

// A full path, or a file name (".dll" added when it has no extension)
// matched against the modules the process has loaded, then the mapped paths.
// The first load runs the module's DllMain with DLL_PROCESS_ATTACH; a FALSE
// answer unloads it again and fails with ERROR_DLL_INIT_FAILED. Later loads
// only count a reference. A path no module file stands for fails with
// ERROR_MOD_NOT_FOUND.
EXTERN_C HMODULE WINAPI LoadLibraryW(LPCWSTR lpLibFileName);
// The name widened byte by byte (ASCII and Latin-1).
EXTERN_C HMODULE WINAPI LoadLibraryA(LPCSTR lpLibFileName);
// The last reference runs DllMain with DLL_PROCESS_DETACH and unloads.
EXTERN_C BOOL WINAPI FreeLibrary(HMODULE hLibModule);
// By name only; ordinals are not supported.
EXTERN_C FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
// A module the process has loaded, by path or file name, without a
// reference; null names the program's own module (sim::SetProgramModule).
EXTERN_C HMODULE WINAPI GetModuleHandleW(LPCWSTR lpModuleName);
EXTERN_C DWORD WINAPI GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize);
// The module gets no DLL_THREAD_ATTACH or DLL_THREAD_DETACH from then on.
EXTERN_C BOOL WINAPI DisableThreadLibraryCalls(HMODULE hLibModule);

#ifdef UNICODE
#define LoadLibrary LoadLibraryW
#define GetModuleHandle GetModuleHandleW
#define GetModuleFileName GetModuleFileNameW
#else
#define LoadLibrary LoadLibraryA
#endif
