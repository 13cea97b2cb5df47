// The narrow registry calls: names and string data in code page 1252,
// converted to and from the wide forms the store keeps.
#include <um/code_page.h>
#include "registry_values.h"

#include <cstring>

namespace {

std::string NarrowName(const std::wstring& name)
{
    return um::NarrowText(name.c_str());
}

// The wide form of a narrow name; null stays null.
class CWideName
{
public:
    explicit CWideName(LPCSTR name)
        : m_null(name == nullptr), m_wide(m_null ? L"" : um::WideText(name))
    {
    }
    LPCWSTR Get() const { return m_null ? nullptr : m_wide.c_str(); }

private:
    bool m_null;
    std::wstring m_wide;
};

// String data hold one WCHAR per character: one byte each in the narrow form.
std::vector<uint8_t> NarrowData(const std::vector<uint8_t>& wide)
{
    std::vector<uint8_t> narrow(wide.size() / sizeof(WCHAR));
    for (size_t i = 0; i < narrow.size(); ++i) {
        WCHAR c;
        std::memcpy(&c, wide.data() + i * sizeof(WCHAR), sizeof c);
        narrow[i] = static_cast<uint8_t>(um::ToSystemCodePage(c));
    }
    return narrow;
}

std::vector<uint8_t> WideData(const BYTE* narrow, DWORD size)
{
    std::vector<uint8_t> wide(size * sizeof(WCHAR));
    for (DWORD i = 0; i < size; ++i) {
        const WCHAR c = um::FromSystemCodePage(static_cast<char>(narrow[i]));
        std::memcpy(wide.data() + i * sizeof(WCHAR), &c, sizeof c);
    }
    return wide;
}

} // namespace

LSTATUS WINAPI RegOpenKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult)
{
    return RegOpenKeyW(hKey, CWideName(lpSubKey).Get(), phkResult);
}

LSTATUS WINAPI RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                             PHKEY phkResult)
{
    return RegOpenKeyExW(hKey, CWideName(lpSubKey).Get(), ulOptions, samDesired, phkResult);
}

LSTATUS WINAPI RegCreateKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult)
{
    return RegCreateKeyW(hKey, CWideName(lpSubKey).Get(), phkResult);
}

LSTATUS WINAPI RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD Reserved, LPSTR lpClass,
                               DWORD dwOptions, REGSAM samDesired,
                               LPSECURITY_ATTRIBUTES lpSecurityAttributes, PHKEY phkResult,
                               LPDWORD lpdwDisposition)
{
    (void)lpClass;
    return RegCreateKeyExW(hKey, CWideName(lpSubKey).Get(), Reserved, nullptr, dwOptions,
                           samDesired, lpSecurityAttributes, phkResult, lpdwDisposition);
}

LSTATUS WINAPI RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                                LPBYTE lpData, LPDWORD lpcbData)
{
    if (lpReserved != nullptr || (lpData != nullptr && lpcbData == nullptr)) {
        return ERROR_INVALID_PARAMETER;
    }
    base::RegistryValue value;
    const LSTATUS status = um::QueryValue(hKey, CWideName(lpValueName).Get(), &value);
    if (status != ERROR_SUCCESS) {
        return status;
    }
    return um::ReturnValueData(value.type,
                               um::IsStringType(value.type) ? NarrowData(value.data) : value.data,
                               lpType, lpData, lpcbData);
}

LSTATUS WINAPI RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD Reserved, DWORD dwType,
                              CONST BYTE* lpData, DWORD cbData)
{
    if (lpData == nullptr || !um::IsStringType(dwType)) {
        return RegSetValueExW(hKey, CWideName(lpValueName).Get(), Reserved, dwType, lpData, cbData);
    }
    const std::vector<uint8_t> wide = WideData(lpData, cbData);
    return RegSetValueExW(hKey, CWideName(lpValueName).Get(), Reserved, dwType, wide.data(),
                          static_cast<DWORD>(wide.size()));
}

LSTATUS WINAPI RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName,
                             LPDWORD lpReserved, LPSTR lpClass, LPDWORD lpcchClass,
                             PFILETIME lpftLastWriteTime)
{
    return um::EnumKey(hKey, dwIndex, lpName, lpcchName, lpReserved, lpClass, lpcchClass,
                       lpftLastWriteTime, &NarrowName);
}

LSTATUS WINAPI RegDeleteValueA(HKEY hKey, LPCSTR lpValueName)
{
    return RegDeleteValueW(hKey, CWideName(lpValueName).Get());
}

LSTATUS WINAPI RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey)
{
    return RegDeleteKeyW(hKey, CWideName(lpSubKey).Get());
}
