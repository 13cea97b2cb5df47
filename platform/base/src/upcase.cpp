// The simple upper-case mapping of the C.UTF-8 locale, which covers the
// Unicode letters Windows' upcase table covers; ASCII without the locale.
#include <base/upcase.h>

#include <cwctype>
#include <locale.h>

namespace base {

wchar_t UpcaseChar(wchar_t c)
{
    if (c < 0x80) {
        return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c;
    }
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return utf8 != static_cast<locale_t>(0) ? static_cast<wchar_t>(towupper_l(c, utf8)) : c;
}

} // namespace base
