// OutputDebugString without a user-mode debugger: the system debugger gets
// the text through DbgPrint, so it lands in the machine's debug output under
// DbgPrint's component and level.

#include <windows.h>

#include <base/debug_sink.h>
#include <um/code_page.h>

namespace {

constexpr uint32_t kDbgPrintComponent = 101; // DPFLTR_DEFAULT_ID
constexpr uint32_t kDbgPrintLevel = 3;       // DPFLTR_INFO_LEVEL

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
    OutputDebugStringA(um::NarrowText(lpOutputString).c_str());
}
