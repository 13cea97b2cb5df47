// The system's ANSI code page, 1252, between the narrow and the wide forms
// of the Win32 calls.
#pragma once

#include <windows.h>

#include <string>

namespace um {

// A character outside the page becomes '?' (Windows' best-fit substitutes,
// such as a plain letter for an accented one, are not made).
char ToSystemCodePage(WCHAR c);
WCHAR FromSystemCodePage(char c);

std::string NarrowText(const WCHAR* text);
std::wstring WideText(const char* text);

} // namespace um
