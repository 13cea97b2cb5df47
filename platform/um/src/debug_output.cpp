// OutputDebugString without a user-mode debugger: the system debugger gets
// the text through DbgPrint, so it lands in the machine's debug output under
// DbgPrint's component and level.
#include <windows.h>

#include <base/debug_sink.h>

#include <string>

namespace {

constexpr uint32_t kDbgPrintComponent = 101; // DPFLTR_DEFAULT_ID
constexpr uint32_t kDbgPrintLevel = 3;       // DPFLTR_INFO_LEVEL

// Code page 1252: ASCII and Latin-1 from 0xA0 keep their codes, 0x80-0x9F
// hold these (its five unassigned codes stand for themselves); anything else becomes '?' (Windows'
// best-fit substitutes, such as a plain letter for an accented one outside the page, are not made).
constexpr WCHAR kUpperHalf[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                  0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                  0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                  0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

char ToSystemCodePage(WCHAR c)
{
    const auto code = static_cast<uint32_t>(c);
    if (code < 0x80 || (code >= 0xA0 && code <= 0xFF)) {
        return static_cast<char>(code);
    }
    for (uint32_t i = 0; i < 32; ++i) {
        if (static_cast<uint32_t>(kUpperHalf[i]) == code) {
            return static_cast<char>(0x80 + i);
        }
    }
    return '?';
}

} // namespace

VOID WINAPI OutputDebugStringA(LPCSTR lpOutputString)
{
    if (lpOutputString) {
        base::CaptureDebugText(kDbgPrintComponent, kDbgPrintLevel, lpOutputString);
    }
}

VOID WINAPI OutputDebugStringW(LPCWSTR lpOutputString)
{
    if (!lpOutputString) {
        return;
    }
    std::string text;
    for (const WCHAR* c = lpOutputString; *c; ++c) {
        text += ToSystemCodePage(*c);
    }
    OutputDebugStringA(text.c_str());
}
