// The machine's system code page, 1252, for the narrow forms of calls.
#pragma once

#include <windows.h>

#include <string>

namespace um {

// ASCII and Latin-1 from 0xA0 keep their codes, 0x80-0x9F hold the page's
// own characters (its five unassigned codes stand for themselves); anything
// else becomes '?' (Windows' best-fit substitutes are not made).
char ToSystemCodePage(WCHAR c);
WCHAR FromSystemCodePage(char c);

std::string NarrowString(const std::wstring& text);
std::wstring WideString(const char* text);

} // namespace um
