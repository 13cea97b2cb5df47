// The COM test server's class and interface, for the server and its tests.
#pragma once

#include <windows.h>

#include <objbase.h>

// {6B1E2C40-93A5-4F0D-8C21-5D7E0A9B3F11}
inline constexpr CLSID CLSID_TestCounter = {
    0x6B1E2C40, 0x93A5, 0x4F0D, {0x8C, 0x21, 0x5D, 0x7E, 0x0A, 0x9B, 0x3F, 0x11}};
// {6B1E2C41-93A5-4F0D-8C21-5D7E0A9B3F11}
inline constexpr IID IID_ITestCounter = {
    0x6B1E2C41, 0x93A5, 0x4F0D, {0x8C, 0x21, 0x5D, 0x7E, 0x0A, 0x9B, 0x3F, 0x11}};

interface ITestCounter : public IUnknown
{
    // The count after one more.
    virtual ULONG STDMETHODCALLTYPE Increment(void) = 0;
};
