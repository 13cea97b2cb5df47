// The few Win32 base types that the kernel-mode audio headers use (portcls.h
// and mmreg.h include it on Windows too). Widths as in the Windows build:
// WORD 16 bits, DWORD 32 bits, BOOL a 32-bit int.
#pragma once

#include <ntdef.h>

typedef unsigned char BYTE;
typedef unsigned short WORD;
typedef ULONG DWORD;
typedef ULONGLONG DWORDLONG;
typedef int BOOL;
typedef int WINBOOL;
typedef float FLOAT;
typedef LONG HRESULT;
