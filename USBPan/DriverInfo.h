// The installed controller driver, found through SetupAPI: the window title
// from its version, and the HID identifiers from the device's hardware ID.
#pragma once

#include <windows.h>

#include <cstdint>

// True when an installed driver of the class's present devices has the
// maker or provider "BRISOVA" and the description "q57mz Controller
// driver"; the last such driver gives the title (`titleChars` with the
// terminator) and the vendor and product numbers. The numbers are 0 when no
// such driver's device has a hardware ID naming them, and are left as they
// were only when the class's devices cannot be listed.
bool FindDriverInfo(const GUID& classGuid, uint32_t* vendor, uint32_t* product, LPWSTR title,
                    size_t titleChars);

// The four hexadecimal digits after the first "VID_" and after the first
// "PID_"; a number whose tag is missing, or not followed by a hexadecimal
// digit, is 0.
void ParseHardwareId(LPCWSTR hardwareId, uint32_t* vendor, uint32_t* product);

// "q57mz v%d.%d " of the driver version's two high 16-bit words.
void FormatDriverTitle(DWORDLONG driverVersion, LPWSTR title, size_t titleChars);
