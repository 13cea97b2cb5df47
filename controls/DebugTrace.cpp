#include "controls/WndBase.h"

#include <cstdarg>
#include <cwchar>

void DebugTrace(LPCWSTR format, ...)
{
    WCHAR text[CTRL_TEXT_CHARS] = {};
    va_list arguments;
    va_start(arguments, format);
    // A longer text is cut; vswprintf then reports failure but has written.
    if (vswprintf(text, CTRL_TEXT_CHARS, format, arguments) < 0) {
        text[CTRL_TEXT_CHARS - 1] = L'\0';
    }
    va_end(arguments);
    OutputDebugStringW(text);
    OutputDebugStringW(L"\n");
}
