// Constants of the base Win32 API that the calls' results use.
#pragma once

#include <windef.h>

#define INFINITE 0xFFFFFFFF
#define WAIT_OBJECT_0 0x00000000L
#define WAIT_FAILED ((DWORD)0xFFFFFFFF)
