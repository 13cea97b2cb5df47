// HID usages: the type and the pages the stand-in's devices use.
#pragma once

#include <windows.h>

typedef USHORT USAGE, *PUSAGE;

#define HID_USAGE_PAGE_GENERIC ((USAGE)0x01)
#define HID_USAGE_PAGE_VENDOR_DEFINED_BEGIN ((USAGE)0xFF00)
