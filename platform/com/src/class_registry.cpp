// Reading HKEY_CLASSES_ROOT from the registry store.
#include "class_registry.h"

#include <objbase.h>

#include <base/registry_store.h>

namespace {

constexpr wchar_t kClassesRoot[] = L"Registry\\Machine\\SOFTWARE\\Classes\\";
constexpr uint32_t kRegSz = 1;
constexpr uint32_t kRegExpandSz = 2;

} // namespace

namespace com {

std::wstring ClassKey(REFCLSID clsid)
{
    OLECHAR text[39];
    StringFromGUID2(clsid, text, 39);
    return std::wstring(L"CLSID\\") + text;
}

// REG_EXPAND_SZ data are taken as they stand: no variables are expanded.
bool ReadClassesString(const std::wstring& key, std::wstring* text)
{
    base::RegistryKey opened;
    if (base::RegistryOpenKey(nullptr, kClassesRoot + key, &opened) !=
        base::RegistryStatus::Success) {
        return false;
    }
    base::RegistryValue value;
    if (!base::RegistryQueryValue(opened, L"", &value) ||
        (value.type != kRegSz && value.type != kRegExpandSz)) {
        return false;
    }
    text->assign(reinterpret_cast<const wchar_t*>(value.data.data()),
                 value.data.size() / sizeof(wchar_t));
    text->resize(text->find(L'\0') != std::wstring::npos ? text->find(L'\0') : text->size());
    return !text->empty();
}

} // namespace com
