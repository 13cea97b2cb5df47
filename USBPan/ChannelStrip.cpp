// The mixer strips' controls: created from the kit's classes, updated only
// through their messages.
#include "USBPan/ChannelStrip.h"

#include "USBPan/PanelIds.h"
#include "USBPan/PanelSettings.h"
#include "controls/Controls.h"

#include <cwchar>

namespace {

constexpr int FADER_WIDTH = 29;
constexpr int FADER_HEIGHT = 164;
constexpr int LEVEL_TEXT_WIDTH = 40;
constexpr int LEVEL_TEXT_HEIGHT = 14;
constexpr int METER_WIDTH = 9;
constexpr COLORREF LEVEL_TEXT_LIGHT = 0xDBDBDB;
constexpr COLORREF LEVEL_TEXT_DARK = 0x000000;

bool IsStrip(int32_t index)
{
    return index == STRIP_OUTPUT || index == STRIP_INPUT;
}

void ShowIfPresent(HWND window, int command)
{
    if (window) {
        ShowWindow(window, command);
    }
}

} // namespace

void FormatLevelDb(int32_t index, uint32_t level, WCHAR* text)
{
    if (!IsStrip(index)) {
        return;
    }
    const double zero = index == STRIP_OUTPUT ? STRIP_OUTPUT_ZERO_DB : STRIP_INPUT_ZERO_DB;
    const double db = (static_cast<double>(level) - zero) / 2;
    if (db == 0) {
        swprintf(text, LEVEL_TEXT_CHARS, L"%ddB", 0);
    } else if (db > 0) {
        swprintf(text, LEVEL_TEXT_CHARS, L"+%.1fdB", db);
    } else {
        swprintf(text, LEVEL_TEXT_CHARS, L"%.1fdB", db);
    }
}

CChannelStrip::CChannelStrip(HINSTANCE instance, HWND parent, int x, int y, int32_t index)
    : m_index(index)
{
    if (!IsStrip(index)) {
        return;
    }
    const int maximum = static_cast<int>(StripMaximum(index));
    m_hFader = CreateDblVS(instance, parent, IDC_FADER + index, x - 52, y, FADER_WIDTH,
                           FADER_HEIGHT, 0, maximum, nullptr, L"IDB_FADER_OFF", L"IDB_FADER_ON",
                           L"IDB_FADER_OFF", L"IDB_FADER_ON", nullptr);
    m_hLevelText = CreateTextBtn(instance, parent, IDC_LEVEL_TEXT + index, x - 57, y + 167,
                                 LEVEL_TEXT_WIDTH, LEVEL_TEXT_HEIGHT, LEVEL_TEXT_DARK,
                                 LEVEL_TEXT_LIGHT, LEVEL_TEXT_LIGHT, LEVEL_TEXT_DARK, L"Mute");
    m_hMute = CreateTogle(instance, parent, IDC_MUTE + index, x - 55, y + 194, L"IDB_IN_MUTE_ON",
                          L"IDB_IN_MUTE_OFF");
    m_hMeterLeft = CreatePeakMono(instance, parent, IDC_PEAK + index, x - 63, y + 8, METER_WIDTH,
                                  METER_HEIGHT, nullptr, L"IDB_PEAK");
    m_hMeterRight = CreatePeakMono(instance, parent, IDC_PEAK + index, x - 20, y + 8, METER_WIDTH,
                                   METER_HEIGHT, nullptr, L"IDB_PEAK");
}

void CChannelStrip::Show(int command)
{
    ShowIfPresent(m_hFader, command);
    ShowIfPresent(m_hLevelText, command);
    ShowIfPresent(m_hMute, command);
    ShowIfPresent(m_hMeterLeft, command);
    ShowIfPresent(m_hMeterRight, command);
}

bool CChannelStrip::Refresh(int32_t index, const StripState& applied, const StripState& current)
{
    const bool leftDiffers = applied.left != current.left;
    const bool rightDiffers = applied.right != current.right;
    const bool muteDiffers = applied.mute != current.mute;
    const LPARAM levels =
        static_cast<LPARAM>((current.right & 0xFFFF) << 16 | (current.left & 0xFFFF));
    WCHAR text[LEVEL_TEXT_CHARS] = {};
    if (leftDiffers || rightDiffers) {
        if (m_hFader) {
            SendMessageW(m_hFader, SBM_SETPOS, static_cast<WPARAM>(levels), levels);
        }
        // With both sides moved the read-out ends showing the right one.
        FormatLevelDb(index, rightDiffers ? current.right : current.left, text);
        if (m_hLevelText) {
            SendSetText(m_hLevelText, text);
        }
    }
    if (muteDiffers && m_hMute) {
        SendSetCheck(m_hMute, current.mute);
    }
    return leftDiffers || rightDiffers || muteDiffers;
}

void CChannelStrip::SetMeter(int side, int pixels)
{
    HWND meter = side == 0 ? m_hMeterLeft : m_hMeterRight;
    if (meter) {
        SendMessageW(meter, WM_SETLEVEL, 0, pixels);
    }
}
