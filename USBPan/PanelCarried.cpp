// Routines beside the application object for the Windows audio endpoints:
// level curves, the strip and status accessors the endpoint code reads, and
// the reduced menu bar.
#include "USBPan/Panel.h"

#include "USBPan/ChannelStrip.h"
#include "USBPan/PanelSettings.h"
#include "USBPan/resource.h"
#include "devaccess/HidApp.h"

#include <algorithm>
#include <cmath>

int Log2Curve(uint32_t value)
{
    if (value == 0) {
        return 0;
    }
    return static_cast<int>(std::lround(LOG2_CURVE_SCALE * std::log2(static_cast<double>(value))));
}

double MagnitudeDb(double magnitude)
{
    if (!(magnitude > 0)) {
        return MAGNITUDE_DB_FLOOR;
    }
    return std::max(20.0 * std::log10(magnitude), MAGNITUDE_DB_FLOOR);
}

uint32_t ProportionalStep(int32_t index, double fraction)
{
    if (index != STRIP_OUTPUT && index != STRIP_INPUT) {
        return 0;
    }
    const double held = fraction > 1 ? 1 : fraction > 0 ? fraction : 0;
    return static_cast<uint32_t>(std::lround(held * StripMaximum(index)));
}

bool ReplaceMenuWithFactoryDefault(HWND hwnd)
{
    HMENU old = GetMenu(hwnd);
    HMENU bar = CreateMenu();
    if (!bar) {
        return false;
    }
    if (!AppendMenuW(bar, MF_STRING, IDM_FACTORY_DEFAULT, L"&Factory Default") ||
        !SetMenu(hwnd, bar)) {
        DestroyMenu(bar);
        return false;
    }
    // SetMenu leaves the replaced bar to its owner.
    if (old) {
        DestroyMenu(old);
    }
    DrawMenuBar(hwnd);
    return true;
}

BOOL PanelHidConnected()
{
    return g_pPanel ? g_pPanel->HidConnected() : FALSE;
}

void CPanel::restoreWDMVolume()
{
    if (!m_pEndpoints) {
        return;
    }
}

BOOL CPanel::SendHidRegister(uint8_t registerNumber, uint8_t value)
{
    return SendHidCommand(registerNumber, value);
}

BOOL CPanel::HidConnected() const
{
    return m_pHidApp && m_pHidApp->IsConnected() ? TRUE : FALSE;
}

uint32_t CPanel::StatusSampleRate() const
{
    return m_pStatus ? m_pStatus->sampleRate : 0;
}

uint32_t CPanel::StatusPanelFlag() const
{
    return m_pStatus ? m_pStatus->panelFlag : 0;
}

bool CPanel::SetStripState(uint32_t index, int left, int right, uint32_t mute)
{
    if (index >= STRIP_COUNT) {
        return false;
    }
    SetStripLevels(index, left, right);
    m_currentSet.deviceStrips[index].mute = mute ? 1 : 0;
    return true;
}

bool CPanel::IsStripMuted(uint32_t index) const
{
    return index < STRIP_COUNT && m_currentSet.deviceStrips[index].mute != 0;
}
