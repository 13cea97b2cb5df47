// controlPanel: the panel's main window is asked to show itself; when the
// panel does not run, its program is started.

#include "asio/AsioDirectSound.h"

#include <shellapi.h>

namespace {

constexpr wchar_t kPanelWindowClass[] = L"q57MZUSB Class";
constexpr wchar_t kPanelProgramFile[] = L"q57MZUSBPan.exe";
// The panel's own show request, the one a second start of it sends.
constexpr UINT WM_SHOWPANEL = WM_USER + 5;
constexpr LPARAM kShowPanelParam = 515;

HWND FindPanelWindow()
{
    return FindWindowW(kPanelWindowClass, nullptr);
}

} // namespace

ASIOError AsioDirectSound::controlPanel()
{
    HWND panel = FindPanelWindow();
    if (panel == nullptr) {
        ShellExecuteW(nullptr, nullptr, kPanelProgramFile, nullptr, nullptr, SW_SHOWNORMAL);
        panel = FindPanelWindow();
        if (panel == nullptr) {
            return ASE_OK;
        }
    }
    PostMessageW(panel, WM_SHOWPANEL, 0, kShowPanelParam);
    SetForegroundWindow(panel);
    return ASE_OK;
}
