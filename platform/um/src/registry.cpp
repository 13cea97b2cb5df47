// The wide registry calls over the machine's registry store.
#include "registry_handles.h"
#include "registry_values.h"

#include <cstring>
#include <string>

namespace {

using um::WithKey;

std::wstring_view NameOf(LPCWSTR name)
{
    return name != nullptr ? std::wstring_view(name) : std::wstring_view();
}

LSTATUS StatusOf(base::RegistryStatus status)
{
    switch (status) {
    case base::RegistryStatus::Success: return ERROR_SUCCESS;
    case base::RegistryStatus::NotFound: return ERROR_FILE_NOT_FOUND;
    case base::RegistryStatus::InvalidName: return ERROR_BAD_PATHNAME;
    }
    return ERROR_BAD_PATHNAME;
}

} // namespace

namespace um {

bool IsStringType(DWORD type)
{
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

LSTATUS ReturnValueData(DWORD type, const std::vector<uint8_t>& data, LPDWORD lpType, LPBYTE lpData,
                        LPDWORD lpcbData)
{
    if (lpType != nullptr) {
        *lpType = type;
    }
    if (lpcbData == nullptr) {
        return ERROR_SUCCESS;
    }
    const auto size = static_cast<DWORD>(data.size());
    if (lpData != nullptr) {
        if (*lpcbData < size) {
            *lpcbData = size;
            return ERROR_MORE_DATA;
        }
        if (size != 0) {
            std::memcpy(lpData, data.data(), size);
        }
    }
    *lpcbData = size;
    return ERROR_SUCCESS;
}

LSTATUS QueryValue(HKEY hKey, LPCWSTR lpValueName, base::RegistryValue* value)
{
    return WithKey(hKey, [&](const base::RegistryKey& key, DWORD access) {
        if (CheckAccess(access, KEY_QUERY_VALUE) != ERROR_SUCCESS) {
            return static_cast<LSTATUS>(ERROR_ACCESS_DENIED);
        }
        return static_cast<LSTATUS>(base::RegistryQueryValue(key, NameOf(lpValueName), value)
                                        ? ERROR_SUCCESS
                                        : ERROR_FILE_NOT_FOUND);
    });
}

LSTATUS EnumKeyName(HKEY hKey, DWORD dwIndex, std::wstring* name)
{
    return WithKey(hKey, [&](const base::RegistryKey& key, DWORD access) {
        if (CheckAccess(access, KEY_ENUMERATE_SUB_KEYS) != ERROR_SUCCESS) {
            return static_cast<LSTATUS>(ERROR_ACCESS_DENIED);
        }
        return static_cast<LSTATUS>(
            base::RegistryEnumKey(key, dwIndex, name) ? ERROR_SUCCESS : ERROR_NO_MORE_ITEMS);
    });
}

} // namespace um

LSTATUS WINAPI RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                             PHKEY phkResult)
{
    (void)ulOptions;
    if (phkResult == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    *phkResult = nullptr;
    const std::wstring_view subKey = NameOf(lpSubKey);
    if (!subKey.empty() && subKey.front() == L'\\') {
        return ERROR_BAD_PATHNAME;
    }
    return WithKey(hKey, [&](const base::RegistryKey& parent, DWORD) {
        base::RegistryKey key;
        const LSTATUS status = StatusOf(base::RegistryOpenKey(&parent, subKey, &key));
        if (status == ERROR_SUCCESS) {
            *phkResult = um::InsertKeyHandle(std::move(key), samDesired);
        }
        return status;
    });
}

// RegOpenKey gives back the handle it was passed for no subkey.
LSTATUS WINAPI RegOpenKeyW(HKEY hKey, LPCWSTR lpSubKey, PHKEY phkResult)
{
    if (phkResult != nullptr && NameOf(lpSubKey).empty()) {
        *phkResult = hKey;
        return ERROR_SUCCESS;
    }
    return RegOpenKeyExW(hKey, lpSubKey, 0, MAXIMUM_ALLOWED, phkResult);
}

LSTATUS WINAPI RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass,
                               DWORD dwOptions, REGSAM samDesired,
                               LPSECURITY_ATTRIBUTES lpSecurityAttributes, PHKEY phkResult,
                               LPDWORD lpdwDisposition)
{
    (void)lpClass;
    (void)lpSecurityAttributes;
    if (lpSubKey == nullptr || phkResult == nullptr || Reserved != 0) {
        return ERROR_INVALID_PARAMETER;
    }
    *phkResult = nullptr;
    if (dwOptions != REG_OPTION_NON_VOLATILE) {
        return ERROR_NOT_SUPPORTED;
    }
    const std::wstring_view subKey(lpSubKey);
    if (!subKey.empty() && subKey.front() == L'\\') {
        return ERROR_BAD_PATHNAME;
    }
    return WithKey(hKey, [&](const base::RegistryKey& parent, DWORD access) {
        base::RegistryKey key;
        DWORD disposition = REG_OPENED_EXISTING_KEY;
        base::RegistryStatus status = base::RegistryOpenKey(&parent, subKey, &key);
        if (status == base::RegistryStatus::NotFound) {
            if (um::CheckAccess(access, KEY_CREATE_SUB_KEY) != ERROR_SUCCESS) {
                return static_cast<LSTATUS>(ERROR_ACCESS_DENIED);
            }
            bool created = false;
            status = base::RegistryCreateKey(&parent, subKey, base::RegistryCreateMode::WholePath,
                                             &key, &created);
            disposition = REG_CREATED_NEW_KEY;
        }
        if (status != base::RegistryStatus::Success) {
            return StatusOf(status);
        }
        *phkResult = um::InsertKeyHandle(std::move(key), samDesired);
        if (lpdwDisposition != nullptr) {
            *lpdwDisposition = disposition;
        }
        return static_cast<LSTATUS>(ERROR_SUCCESS);
    });
}

// RegCreateKey gives back the handle it was passed for no subkey.
LSTATUS WINAPI RegCreateKeyW(HKEY hKey, LPCWSTR lpSubKey, PHKEY phkResult)
{
    if (phkResult != nullptr && NameOf(lpSubKey).empty()) {
        *phkResult = hKey;
        return ERROR_SUCCESS;
    }
    return RegCreateKeyExW(hKey, lpSubKey, 0, nullptr, REG_OPTION_NON_VOLATILE, MAXIMUM_ALLOWED,
                           nullptr, phkResult, nullptr);
}

LSTATUS WINAPI RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                                LPBYTE lpData, LPDWORD lpcbData)
{
    if (lpReserved != nullptr || (lpData != nullptr && lpcbData == nullptr)) {
        return ERROR_INVALID_PARAMETER;
    }
    base::RegistryValue value;
    const LSTATUS status = um::QueryValue(hKey, lpValueName, &value);
    if (status != ERROR_SUCCESS) {
        return status;
    }
    return um::ReturnValueData(value.type, value.data, lpType, lpData, lpcbData);
}

LSTATUS WINAPI RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType,
                              CONST BYTE* lpData, DWORD cbData)
{
    if (Reserved != 0) {
        return ERROR_INVALID_PARAMETER;
    }
    if (lpData == nullptr && cbData != 0) {
        return ERROR_NOACCESS;
    }
    return WithKey(hKey, [&](const base::RegistryKey& key, DWORD access) {
        const LSTATUS status = um::CheckAccess(access, KEY_SET_VALUE);
        if (status == ERROR_SUCCESS) {
            base::RegistrySetValue(key, NameOf(lpValueName), dwType, lpData, cbData);
        }
        return status;
    });
}

LSTATUS WINAPI RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName,
                             LPDWORD lpReserved, LPWSTR lpClass, LPDWORD lpcchClass,
                             PFILETIME lpftLastWriteTime)
{
    return um::EnumKey(hKey, dwIndex, lpName, lpcchName, lpReserved, lpClass, lpcchClass,
                       lpftLastWriteTime, [](const std::wstring& name) { return name; });
}

LSTATUS WINAPI RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName,
                             LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData)
{
    if (lpValueName == nullptr || lpcchValueName == nullptr || lpReserved != nullptr ||
        (lpData != nullptr && lpcbData == nullptr)) {
        return ERROR_INVALID_PARAMETER;
    }
    return WithKey(hKey, [&](const base::RegistryKey& key, DWORD access) {
        if (um::CheckAccess(access, KEY_QUERY_VALUE) != ERROR_SUCCESS) {
            return static_cast<LSTATUS>(ERROR_ACCESS_DENIED);
        }
        base::RegistryValue value;
        if (!base::RegistryEnumValue(key, dwIndex, &value)) {
            return static_cast<LSTATUS>(ERROR_NO_MORE_ITEMS);
        }
        const LSTATUS status = um::ReturnName(value.name, lpValueName, lpcchValueName);
        if (status != ERROR_SUCCESS) {
            return status;
        }
        return um::ReturnValueData(value.type, value.data, lpType, lpData, lpcbData);
    });
}

LSTATUS WINAPI RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName)
{
    return WithKey(hKey, [&](const base::RegistryKey& key, DWORD access) {
        if (um::CheckAccess(access, KEY_SET_VALUE) != ERROR_SUCCESS) {
            return static_cast<LSTATUS>(ERROR_ACCESS_DENIED);
        }
        return static_cast<LSTATUS>(base::RegistryDeleteValue(key, NameOf(lpValueName))
                                        ? ERROR_SUCCESS
                                        : ERROR_FILE_NOT_FOUND);
    });
}

// A key with subkeys is not deleted (ERROR_ACCESS_DENIED), nor is a
// predefined key itself.
LSTATUS WINAPI RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey)
{
    if (lpSubKey == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    const std::wstring_view subKey(lpSubKey);
    if (subKey.empty() && um::IsPredefinedKey(hKey)) {
        return ERROR_ACCESS_DENIED;
    }
    return WithKey(hKey, [&](const base::RegistryKey& parent, DWORD) {
        base::RegistryKey key;
        const LSTATUS status = StatusOf(base::RegistryOpenKey(&parent, subKey, &key));
        if (status != ERROR_SUCCESS) {
            return status;
        }
        return static_cast<LSTATUS>(base::RegistryDeleteKey(key) ? ERROR_SUCCESS
                                                                 : ERROR_ACCESS_DENIED);
    });
}

LSTATUS WINAPI RegCloseKey(HKEY hKey)
{
    return um::CloseKeyHandle(hKey);
}
