// The process heap. Blocks come from the host's allocator and are counted:
// a block still allocated when a test ends is a problem of the test, and a
// block the heap did not give (or gave and took back) stops the machine, as
// the verifier's page heap would. One heap per process; HeapCreate is not
// built.
#pragma once

#include <windef.h>

#define HEAP_NO_SERIALIZE 0x00000001
#define HEAP_GENERATE_EXCEPTIONS 0x00000004
#define HEAP_ZERO_MEMORY 0x00000008
#define HEAP_REALLOC_IN_PLACE_ONLY 0x00000010

EXTERN_C HANDLE WINAPI GetProcessHeap(VOID);
EXTERN_C LPVOID WINAPI HeapAlloc(HANDLE hHeap, DWORD dwFlags, SIZE_T dwBytes);
// With HEAP_REALLOC_IN_PLACE_ONLY a block only shrinks; growing it fails.
EXTERN_C LPVOID WINAPI HeapReAlloc(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem, SIZE_T dwBytes);
// A null block is freed without complaint.
EXTERN_C BOOL WINAPI HeapFree(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem);
EXTERN_C SIZE_T WINAPI HeapSize(HANDLE hHeap, DWORD dwFlags, LPCVOID lpMem);
