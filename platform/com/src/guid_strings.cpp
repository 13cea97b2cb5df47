// Class identifiers as text: "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}".
#include "class_registry.h"

#include <objbase.h>

#include <cwchar>
#include <cwctype>

namespace {

constexpr int kBracedLength = 38;

// Hex digits of the braced form, in order, and the byte each pair fills.
bool ParseBraced(const OLECHAR* text, GUID* guid)
{
    if (std::wcslen(text) != kBracedLength || text[0] != L'{' || text[37] != L'}' ||
        text[9] != L'-' || text[14] != L'-' || text[19] != L'-' || text[24] != L'-') {
        return false;
    }
    unsigned char bytes[16];
    int digit = 0;
    for (int i = 1; i < 37; ++i) {
        if (i == 9 || i == 14 || i == 19 || i == 24) {
            continue;
        }
        if (!std::iswxdigit(static_cast<wint_t>(text[i])) || text[i] > 0x7F) {
            return false;
        }
        const auto c = static_cast<char>(text[i]);
        const int value = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
        bytes[digit / 2] =
            static_cast<unsigned char>(digit % 2 == 0 ? value << 4 : bytes[digit / 2] | value);
        ++digit;
    }
    guid->Data1 =
        (static_cast<unsigned>(bytes[0]) << 24) | (bytes[1] << 16) | (bytes[2] << 8) | bytes[3];
    guid->Data2 = static_cast<unsigned short>((bytes[4] << 8) | bytes[5]);
    guid->Data3 = static_cast<unsigned short>((bytes[6] << 8) | bytes[7]);
    for (int i = 0; i < 8; ++i) {
        guid->Data4[i] = bytes[8 + i];
    }
    return true;
}

} // namespace

int WINAPI StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax)
{
    if (lpsz == nullptr || cchMax <= kBracedLength) {
        return 0;
    }
    std::swprintf(lpsz, static_cast<size_t>(cchMax),
                  L"{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", rguid.Data1, rguid.Data2,
                  rguid.Data3, rguid.Data4[0], rguid.Data4[1], rguid.Data4[2], rguid.Data4[3],
                  rguid.Data4[4], rguid.Data4[5], rguid.Data4[6], rguid.Data4[7]);
    return kBracedLength + 1;
}

HRESULT WINAPI CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid)
{
    if (pclsid == nullptr) {
        return E_INVALIDARG;
    }
    *pclsid = GUID{};
    if (lpsz == nullptr) {
        return NOERROR;
    }
    if (lpsz[0] == L'{') {
        return ParseBraced(lpsz, pclsid) ? NOERROR : CO_E_CLASSSTRING;
    }
    // A ProgID: its CLSID subkey holds the braced form.
    std::wstring braced;
    if (!com::ReadClassesString(std::wstring(lpsz) + L"\\CLSID", &braced) ||
        !ParseBraced(braced.c_str(), pclsid)) {
        *pclsid = GUID{};
        return CO_E_CLASSSTRING;
    }
    return NOERROR;
}
