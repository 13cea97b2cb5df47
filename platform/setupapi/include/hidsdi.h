// The HID class's user-mode calls (hid.dll): the interface class, a
// collection's attributes and its preparsed data.
#pragma once

#include <windows.h>

typedef LONG NTSTATUS;

#include <hidpi.h>
#include <hidusage.h>

typedef struct _HIDD_ATTRIBUTES
{
    ULONG Size;
    USHORT VendorID;
    USHORT ProductID;
    USHORT VersionNumber;
} HIDD_ATTRIBUTES, *PHIDD_ATTRIBUTES;

EXTERN_C void NTAPI HidD_GetHidGuid(LPGUID HidGuid);
EXTERN_C BOOLEAN NTAPI HidD_GetAttributes(HANDLE HidDeviceObject, PHIDD_ATTRIBUTES Attributes);
// The preparsed data is the caller's until HidD_FreePreparsedData; data
// never freed is a problem of the test.
EXTERN_C BOOLEAN NTAPI HidD_GetPreparsedData(HANDLE HidDeviceObject,
                                             PHIDP_PREPARSED_DATA* PreparsedData);
EXTERN_C BOOLEAN NTAPI HidD_FreePreparsedData(PHIDP_PREPARSED_DATA PreparsedData);
