// SetupAPI, host build: device information sets over the device interfaces
// the PnP manager registered or over the devices of a setup class, their
// enumeration, paths, instance IDs and hardware keys.
#pragma once

#include <windows.h>

#ifndef ANYSIZE_ARRAY
#define ANYSIZE_ARRAY 1
#endif

typedef PVOID HDEVINFO;

typedef struct _SP_DEVINFO_DATA
{
    DWORD cbSize;
    GUID ClassGuid;
    DWORD DevInst;
    ULONG_PTR Reserved;
} SP_DEVINFO_DATA, *PSP_DEVINFO_DATA;

typedef struct _SP_DEVICE_INTERFACE_DATA
{
    DWORD cbSize;
    GUID InterfaceClassGuid;
    DWORD Flags;
    ULONG_PTR Reserved;
} SP_DEVICE_INTERFACE_DATA, *PSP_DEVICE_INTERFACE_DATA;

#define SPINT_ACTIVE 0x00000001
#define SPINT_DEFAULT 0x00000002
#define SPINT_REMOVED 0x00000004

// cbSize is the size of the fixed part, 8 on 64-bit Windows for both forms
// and on the host; the path follows in the caller's buffer.
typedef struct _SP_DEVICE_INTERFACE_DETAIL_DATA_A
{
    DWORD cbSize;
    CHAR DevicePath[ANYSIZE_ARRAY];
} SP_DEVICE_INTERFACE_DETAIL_DATA_A, *PSP_DEVICE_INTERFACE_DETAIL_DATA_A;

typedef struct _SP_DEVICE_INTERFACE_DETAIL_DATA_W
{
    DWORD cbSize;
    WCHAR DevicePath[ANYSIZE_ARRAY];
} SP_DEVICE_INTERFACE_DETAIL_DATA_W, *PSP_DEVICE_INTERFACE_DETAIL_DATA_W;

#ifdef UNICODE
typedef SP_DEVICE_INTERFACE_DETAIL_DATA_W SP_DEVICE_INTERFACE_DETAIL_DATA;
typedef PSP_DEVICE_INTERFACE_DETAIL_DATA_W PSP_DEVICE_INTERFACE_DETAIL_DATA;
#define SetupDiGetClassDevs SetupDiGetClassDevsW
#define SetupDiGetDeviceInterfaceDetail SetupDiGetDeviceInterfaceDetailW
#else
typedef SP_DEVICE_INTERFACE_DETAIL_DATA_A SP_DEVICE_INTERFACE_DETAIL_DATA;
typedef PSP_DEVICE_INTERFACE_DETAIL_DATA_A PSP_DEVICE_INTERFACE_DETAIL_DATA;
#define SetupDiGetClassDevs SetupDiGetClassDevsA
#define SetupDiGetDeviceInterfaceDetail SetupDiGetDeviceInterfaceDetailA
#endif

#define DIGCF_DEFAULT 0x00000001
#define DIGCF_PRESENT 0x00000002
#define DIGCF_ALLCLASSES 0x00000004
#define DIGCF_PROFILE 0x00000008
#define DIGCF_DEVICEINTERFACE 0x00000010

// With DIGCF_DEVICEINTERFACE: the interfaces of the class in the order their
// devices registered them (DIGCF_PRESENT: the enabled ones), and the devices
// they belong to. Without it: the devices of the setup class, parents before
// their children (DIGCF_PRESENT: those present). No enumerator filter is
// built. INVALID_HANDLE_VALUE with the last error on failure.
EXTERN_C HDEVINFO WINAPI SetupDiGetClassDevsA(CONST GUID* ClassGuid, LPCSTR Enumerator,
                                              HWND hwndParent, DWORD Flags);
EXTERN_C HDEVINFO WINAPI SetupDiGetClassDevsW(CONST GUID* ClassGuid, LPCWSTR Enumerator,
                                              HWND hwndParent, DWORD Flags);
// Every set must be destroyed; one left at the end of a test is a problem.
EXTERN_C BOOL WINAPI SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet);

// Member `MemberIndex` of the set's interfaces of the class (of one device
// when DeviceInfoData is given); ERROR_NO_MORE_ITEMS past the last.
EXTERN_C BOOL WINAPI SetupDiEnumDeviceInterfaces(HDEVINFO DeviceInfoSet,
                                                 PSP_DEVINFO_DATA DeviceInfoData,
                                                 CONST GUID* InterfaceClassGuid, DWORD MemberIndex,
                                                 PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData);

// The interface's path. Asked with no buffer (size 0) or too small a one:
// FALSE, ERROR_INSUFFICIENT_BUFFER and *RequiredSize. A buffer whose cbSize
// is not the fixed part's size, or that cannot hold the fixed part and one
// character: ERROR_INVALID_USER_BUFFER.
EXTERN_C BOOL WINAPI SetupDiGetDeviceInterfaceDetailA(
    HDEVINFO DeviceInfoSet, PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData,
    PSP_DEVICE_INTERFACE_DETAIL_DATA_A DeviceInterfaceDetailData,
    DWORD DeviceInterfaceDetailDataSize, PDWORD RequiredSize, PSP_DEVINFO_DATA DeviceInfoData);
EXTERN_C BOOL WINAPI SetupDiGetDeviceInterfaceDetailW(
    HDEVINFO DeviceInfoSet, PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData,
    PSP_DEVICE_INTERFACE_DETAIL_DATA_W DeviceInterfaceDetailData,
    DWORD DeviceInterfaceDetailDataSize, PDWORD RequiredSize, PSP_DEVINFO_DATA DeviceInfoData);

// ---------------------------------------------------------------- devices and drivers

#define LINE_LEN 256

typedef PVOID HSPFILEQ;

typedef struct _SP_DEVINSTALL_PARAMS_W
{
    DWORD cbSize;
    DWORD Flags;
    DWORD FlagsEx;
    HWND hwndParent;
    PVOID InstallMsgHandler;
    PVOID InstallMsgHandlerContext;
    HSPFILEQ FileQueue;
    ULONG_PTR ClassInstallReserved;
    DWORD Reserved;
    WCHAR DriverPath[MAX_PATH];
} SP_DEVINSTALL_PARAMS_W, *PSP_DEVINSTALL_PARAMS_W;

typedef struct _SP_DRVINFO_DATA_V2_W
{
    DWORD cbSize;
    DWORD DriverType;
    ULONG_PTR Reserved;
    WCHAR Description[LINE_LEN];
    WCHAR MfgName[LINE_LEN];
    WCHAR ProviderName[LINE_LEN];
    FILETIME DriverDate;
    DWORDLONG DriverVersion;
} SP_DRVINFO_DATA_V2_W, *PSP_DRVINFO_DATA_V2_W;
typedef SP_DRVINFO_DATA_V2_W SP_DRVINFO_DATA_W;
typedef PSP_DRVINFO_DATA_V2_W PSP_DRVINFO_DATA_W;

// cbSize is the size of the fixed part; the hardware ID and the compatible
// IDs follow as one list of strings.
typedef struct _SP_DRVINFO_DETAIL_DATA_W
{
    DWORD cbSize;
    FILETIME InfDate;
    DWORD CompatIDsOffset;
    DWORD CompatIDsLength;
    ULONG_PTR Reserved;
    WCHAR SectionName[LINE_LEN];
    WCHAR InfFileName[MAX_PATH];
    WCHAR DrvDescription[LINE_LEN];
    WCHAR HardwareID[ANYSIZE_ARRAY];
} SP_DRVINFO_DETAIL_DATA_W, *PSP_DRVINFO_DETAIL_DATA_W;

#define SPDIT_NODRIVER 0x00000000
#define SPDIT_CLASSDRIVER 0x00000001
#define SPDIT_COMPATDRIVER 0x00000002

#define SPDRP_DEVICEDESC 0x00000000
#define SPDRP_HARDWAREID 0x00000001

// Member `MemberIndex` of the set's devices; ERROR_NO_MORE_ITEMS past the last.
EXTERN_C BOOL WINAPI SetupDiEnumDeviceInfo(HDEVINFO DeviceInfoSet, DWORD MemberIndex,
                                           PSP_DEVINFO_DATA DeviceInfoData);
// A device's install parameters; only FlagsEx is kept, nothing acts on it.
EXTERN_C BOOL WINAPI SetupDiGetDeviceInstallParamsW(HDEVINFO DeviceInfoSet,
                                                    PSP_DEVINFO_DATA DeviceInfoData,
                                                    PSP_DEVINSTALL_PARAMS_W DeviceInstallParams);
EXTERN_C BOOL WINAPI SetupDiSetDeviceInstallParamsW(HDEVINFO DeviceInfoSet,
                                                    PSP_DEVINFO_DATA DeviceInfoData,
                                                    PSP_DEVINSTALL_PARAMS_W DeviceInstallParams);
// SPDIT_COMPATDRIVER: the installed drivers that serve one of the device's
// hardware or compatible IDs, best match first. No class driver lists.
EXTERN_C BOOL WINAPI SetupDiBuildDriverInfoList(HDEVINFO DeviceInfoSet,
                                                PSP_DEVINFO_DATA DeviceInfoData, DWORD DriverType);
EXTERN_C BOOL WINAPI SetupDiEnumDriverInfoW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                            DWORD DriverType, DWORD MemberIndex,
                                            PSP_DRVINFO_DATA_W DriverInfoData);
// As SetupDiGetDeviceInterfaceDetail: a size query, ERROR_INSUFFICIENT_BUFFER
// with *RequiredSize for too small a buffer.
EXTERN_C BOOL WINAPI SetupDiGetDriverInfoDetailW(HDEVINFO DeviceInfoSet,
                                                 PSP_DEVINFO_DATA DeviceInfoData,
                                                 PSP_DRVINFO_DATA_W DriverInfoData,
                                                 PSP_DRVINFO_DETAIL_DATA_W DriverInfoDetailData,
                                                 DWORD DriverInfoDetailDataSize,
                                                 PDWORD RequiredSize);
EXTERN_C BOOL WINAPI SetupDiDestroyDriverInfoList(HDEVINFO DeviceInfoSet,
                                                  PSP_DEVINFO_DATA DeviceInfoData,
                                                  DWORD DriverType);
// SPDRP_HARDWAREID, as REG_MULTI_SZ; with too small a buffer
// ERROR_INSUFFICIENT_BUFFER and *RequiredSize; a device without hardware
// IDs ERROR_INVALID_DATA. No other property is built.
EXTERN_C BOOL WINAPI SetupDiGetDeviceRegistryPropertyW(HDEVINFO DeviceInfoSet,
                                                       PSP_DEVINFO_DATA DeviceInfoData,
                                                       DWORD Property, PDWORD PropertyRegDataType,
                                                       PBYTE PropertyBuffer,
                                                       DWORD PropertyBufferSize,
                                                       PDWORD RequiredSize);

// ---------------------------------------------------------------- setup classes and device keys

// SetupAPI's own error: a device key that was never made.
#define ERROR_KEY_DOES_NOT_EXIST 0xE0000204L

#define DICS_FLAG_GLOBAL 0x00000001
#define DIREG_DEV 0x00000001
#define DIREG_DRV 0x00000002

// The GUIDs of the installed setup classes named `ClassName` (case-blind).
// *RequiredSize gets their number; a list too short for them is FALSE with
// ERROR_INSUFFICIENT_BUFFER. A name no class has is TRUE with 0 GUIDs.
EXTERN_C BOOL WINAPI SetupDiClassGuidsFromNameW(LPCWSTR ClassName, LPGUID ClassGuidList,
                                                DWORD ClassGuidListSize, PDWORD RequiredSize);
// The device's instance ID; *RequiredSize in characters with the terminator,
// and a buffer too short for it ERROR_INSUFFICIENT_BUFFER.
EXTERN_C BOOL WINAPI SetupDiGetDeviceInstanceIdW(HDEVINFO DeviceInfoSet,
                                                 PSP_DEVINFO_DATA DeviceInfoData,
                                                 LPWSTR DeviceInstanceId,
                                                 DWORD DeviceInstanceIdSize, PDWORD RequiredSize);
// DICS_FLAG_GLOBAL, DIREG_DEV: the device's hardware key, the one its
// drivers open with IoOpenDeviceRegistryKey(PLUGPLAY_REGKEY_DEVICE); close it
// with RegCloseKey. INVALID_HANDLE_VALUE with the last error when it cannot
// be opened. No software keys or profile-specific keys are built.
EXTERN_C HKEY WINAPI SetupDiOpenDevRegKey(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                          DWORD Scope, DWORD HwProfile, DWORD KeyType,
                                          REGSAM samDesired);

#ifdef UNICODE
#define SetupDiClassGuidsFromName SetupDiClassGuidsFromNameW
#define SetupDiGetDeviceInstanceId SetupDiGetDeviceInstanceIdW
#endif
