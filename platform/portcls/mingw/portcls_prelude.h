// Force-included after platform/km/mingw/km_prelude.h into every kernel-mode
// unit of the Windows build that uses PortCls, so that mingw-w64's portcls.h
// compiles as C++: it expects `interface`, DECLSPEC_NOVTABLE and
// DECLSPEC_NOTHROW and the COM method macros of <basetyps.h>, and names two
// WaveRT records and TCHAR that no kernel-mode header declares.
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

// ksmedia.h names TCHAR, which only the user-mode headers declare.
#ifndef _TCHAR_DEFINED
#define _TCHAR_DEFINED
typedef char TCHAR;
#endif

typedef struct
{
    ULONG FifoSize;
    ULONG ChipsetDelay;
    ULONG CodecDelay;
} KSRTAUDIO_HWLATENCY, *PKSRTAUDIO_HWLATENCY;

typedef struct
{
    PVOID Register;
    ULONG Width;
    ULONGLONG Numerator;
    ULONGLONG Denominator;
    ULONG Accuracy;
} KSRTAUDIO_HWREGISTER, *PKSRTAUDIO_HWREGISTER;
