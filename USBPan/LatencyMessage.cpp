// The message box after the driver refused a buffer-size change: it names
// the client that holds the device.
#include "USBPan/MainWindow.h"

#include "devaccess/DrvControl.h"

#include "USBPan/Panel.h"
#include "USBPan/PanelSettings.h"
#include "USBPan/resource.h"

#include "shared/DrvClientKind.h"

#include <string>

namespace {

constexpr int MESSAGE_CHARS = 256;

// By DrvClientKind; the input-only client and the count have no name.
constexpr const wchar_t* CLIENT_NAMES[] = {L"Windows Audio", L"Windows Audio", L"ASIO", L"", L""};
constexpr uint32_t CLIENT_NAME_COUNT = sizeof(CLIENT_NAMES) / sizeof(CLIENT_NAMES[0]);

std::wstring LoadText(UINT id)
{
    WCHAR text[MESSAGE_CHARS] = {};
    LoadStringW(g_hInstance, id, text, MESSAGE_CHARS);
    return text;
}

} // namespace

void ShowLatencyFailedMessage(HWND hwnd)
{
    const std::wstring closeAndRetry = LoadText(IDS_CLOSE_AND_RETRY);
    const std::wstring isRunning = LoadText(IDS_IS_RUNNING);
    const std::wstring caption = LoadText(IDS_LATENCY_FAILED);
    CDrvControl* control = g_pPanel ? g_pPanel->m_pDrvControl : nullptr;
    const uint32_t answer = control ? static_cast<uint32_t>(control->GetActiveClient()) : 0;
    std::wstring text = closeAndRetry;
    if (answer >= 1 && answer <= CLIENT_NAME_COUNT) {
        text = std::wstring(CLIENT_NAMES[answer - 1]) + L" " + isRunning + L" " + closeAndRetry;
    }
    MessageBoxW(hwnd, text.c_str(), caption.c_str(), MB_ICONQUESTION | MB_OK);
}
