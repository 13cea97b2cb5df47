// What the wide and narrow registry calls share: the documented protocol
// by which a caller's buffer receives a value's data, and the key calls on
// wide names.
#pragma once

#include <windows.h>

#include <base/registry_store.h>

#include <cstdint>
#include <string>
#include <vector>

namespace um {

// lpData null: only the size. A buffer too small: ERROR_MORE_DATA with the
// size needed, nothing written. The type goes out in every case.
LSTATUS ReturnValueData(DWORD type, const std::vector<uint8_t>& data, LPDWORD lpType, LPBYTE lpData,
                        LPDWORD lpcbData);

bool IsStringType(DWORD type);

// The checked steps of RegQueryValueEx and RegEnumKeyEx, on wide names.
LSTATUS QueryValue(HKEY hKey, LPCWSTR lpValueName, base::RegistryValue* value);
LSTATUS EnumKeyName(HKEY hKey, DWORD dwIndex, std::wstring* name);

// Copies `name` with its terminator when *lpcchName (in characters, the
// terminator counted) holds it, setting *lpcchName to its length without;
// ERROR_MORE_DATA otherwise.
template <typename Char, typename String>
LSTATUS ReturnName(const String& name, Char* lpName, LPDWORD lpcchName)
{
    if (*lpcchName < name.size() + 1) {
        return ERROR_MORE_DATA;
    }
    for (size_t i = 0; i < name.size(); ++i) {
        lpName[i] = name[i];
    }
    lpName[name.size()] = 0;
    *lpcchName = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
}

// Classes and last write times are not kept: an empty class, time zero.
template <typename Char>
void ReturnNoClass(Char* lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime)
{
    if (lpClass != nullptr && lpcchClass != nullptr && *lpcchClass > 0) {
        lpClass[0] = 0;
        *lpcchClass = 0;
    }
    if (lpftLastWriteTime != nullptr) {
        *lpftLastWriteTime = FILETIME{0, 0};
    }
}

// RegEnumKeyEx in either width: `convert` turns the stored name into the
// caller's characters.
template <typename Char, typename Convert>
LSTATUS EnumKey(HKEY hKey, DWORD dwIndex, Char* lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                Char* lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime, Convert convert)
{
    if (lpName == nullptr || lpcchName == nullptr || lpReserved != nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    std::wstring name;
    LSTATUS status = EnumKeyName(hKey, dwIndex, &name);
    if (status == ERROR_SUCCESS) {
        status = ReturnName(convert(name), lpName, lpcchName);
    }
    if (status == ERROR_SUCCESS) {
        ReturnNoClass(lpClass, lpcchClass, lpftLastWriteTime);
    }
    return status;
}

} // namespace um
