// What HKEY_CLASSES_ROOT says about classes, read from the machine's
// registry store: HKEY_CLASSES_ROOT is \Registry\Machine\SOFTWARE\Classes
// (per-user classes are not merged in).
#pragma once

#include <windows.h>

#include <string>

namespace com {

// The key under HKEY_CLASSES_ROOT of a class: "CLSID\{...}".
std::wstring ClassKey(REFCLSID clsid);

// The default value of `key` under HKEY_CLASSES_ROOT, when it is a string.
bool ReadClassesString(const std::wstring& key, std::wstring* text);

} // namespace com
