// Text helpers shared by USER's name look-ups and text messages.
#pragma once

#include <windows.h>

#include <cwctype>
#include <string>

namespace gui {

// Class names, window titles for FindWindowW and registered message names
// compare without regard to case, as on Windows.
inline bool EqualNoCase(const std::wstring& a, LPCWSTR b)
{
    size_t i = 0;
    for (; i < a.size(); ++i) {
        if (b[i] == L'\0' || std::towupper(a[i]) != std::towupper(b[i])) {
            return false;
        }
    }
    return b[i] == L'\0';
}

// Copies `text` into a buffer of `capacity` characters, cut to fit with its
// terminator; gives the characters copied.
inline int CopyTextOut(const std::wstring& text, LPWSTR buffer, int capacity)
{
    if (buffer == nullptr || capacity <= 0) {
        return 0;
    }
    const size_t count = text.size() < static_cast<size_t>(capacity - 1)
                             ? text.size()
                             : static_cast<size_t>(capacity - 1);
    text.copy(buffer, count);
    buffer[count] = L'\0';
    return static_cast<int>(count);
}

} // namespace gui
