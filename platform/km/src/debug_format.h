// The kernel's printf dialect: `l` is 32 bits as on Windows, I64/I32/I give
// explicit widths, %ws/%S/%ls print wide strings, %p prints 16 hex digits.
#pragma once

#include <wdm.h>

#include <cstdarg>
#include <string>

namespace km {

// Formats a DbgPrint message. Conversions the kernel does not support, and
// wide-character ones above PASSIVE_LEVEL, stop the machine naming `call`.
std::string FormatDebugMessage(const char* call, KIRQL irql, const char* format, va_list args);

} // namespace km
