// Upper-casing of characters as Windows compares names without regard to
// case (registry keys and values, RtlCompareUnicodeString): the simple
// Unicode upper-case mapping, one character to one.
#pragma once

namespace base {

wchar_t UpcaseChar(wchar_t c);

} // namespace base
