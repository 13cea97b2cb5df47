// Code page 1252: ASCII and Latin-1 from 0xA0 keep their codes, 0x80-0x9F
// hold the characters below (its five unassigned codes stand for themselves).
#include <um/code_page.h>

#include <cstdint>

namespace {

constexpr WCHAR kUpperHalf[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                  0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                  0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                  0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

} // namespace

namespace um {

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

WCHAR FromSystemCodePage(char c)
{
    const auto code = static_cast<uint8_t>(c);
    return code >= 0x80 && code < 0xA0 ? kUpperHalf[code - 0x80] : static_cast<WCHAR>(code);
}

std::string NarrowText(const WCHAR* text)
{
    std::string narrow;
    for (const WCHAR* c = text; *c != 0; ++c) {
        narrow += ToSystemCodePage(*c);
    }
    return narrow;
}

std::wstring WideText(const char* text)
{
    std::wstring wide;
    for (const char* c = text; *c != 0; ++c) {
        wide += FromSystemCodePage(*c);
    }
    return wide;
}

} // namespace um
