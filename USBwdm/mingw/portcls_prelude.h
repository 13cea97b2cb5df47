// Force-included after the km prelude into the audio driver's units of the
// Windows build: mingw-w64's portcls.h compiles as C++ only with
// `interface`, DECLSPEC_NOVTABLE, DECLSPEC_NOTHROW and <basetyps.h> ahead of
// it, and names two WaveRT records and TCHAR that no kernel header declares.
#pragma once

#ifndef interface
#define interface struct
#endif
#ifndef DECLSPEC_NOVTABLE
#define DECLSPEC_NOVTABLE
#endif
#ifndef DECLSPEC_NOTHROW
#define DECLSPEC_NOTHROW
#endif

#include <basetyps.h>

#ifdef __cplusplus
extern "C" {
#endif
#include <wdm.h>
#ifdef __cplusplus
}
#endif

#ifndef _TCHAR_DEFINED
#define _TCHAR_DEFINED
typedef char TCHAR;
#endif

struct KSRTAUDIO_HWLATENCY
{
    ULONG FifoSize;
    ULONG ChipsetDelay;
    ULONG CodecDelay;
};
typedef KSRTAUDIO_HWLATENCY* PKSRTAUDIO_HWLATENCY;

struct KSRTAUDIO_HWREGISTER
{
    PVOID Register;
    ULONG Width;
    ULONGLONG Numerator;
    ULONGLONG Denominator;
    ULONG Accuracy;
};
typedef KSRTAUDIO_HWREGISTER* PKSRTAUDIO_HWREGISTER;
