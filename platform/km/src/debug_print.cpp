// DbgPrint and DbgPrintEx: every message is formatted as the kernel would
// and handed to the machine's debug output.
#include "debug_format.h"
#include "thread_state.h"

#include <base/debug_sink.h>

namespace {

ULONG Print(const char* call, ULONG componentId, ULONG level, PCSTR format, va_list args)
{
    const std::string text = km::FormatDebugMessage(call, km::ThisThread().irql, format, args);
    base::CaptureDebugText(componentId, level, text);
    return static_cast<ULONG>(STATUS_SUCCESS);
}

} // namespace

ULONG DbgPrint(PCSTR Format, ...)
{
    va_list args;
    va_start(args, Format);
    const ULONG status = Print("DbgPrint", DPFLTR_DEFAULT_ID, DPFLTR_INFO_LEVEL, Format, args);
    va_end(args);
    return status;
}

ULONG DbgPrintEx(ULONG ComponentId, ULONG Level, PCSTR Format, ...)
{
    va_list args;
    va_start(args, Format);
    const ULONG status = Print("DbgPrintEx", ComponentId, Level, Format, args);
    va_end(args);
    return status;
}
