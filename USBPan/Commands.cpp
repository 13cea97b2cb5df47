// The command handler of the main window: menu commands and the
// notifications of the MIX toggle, the mute toggles and the routing popup.
// Every command ends with an apply and the save of "Mixer".
#include "USBPan/MainWindow.h"

#include "controls/patchbay/RoutingPopup.h"

#include "USBPan/ChannelStrip.h"

#include "USBPan/Panel.h"
#include "USBPan/PanelSettings.h"
#include "USBPan/resource.h"

namespace {

constexpr char WINDOWS_AUDIO_SETTINGS[] = "rundll32.exe shell32.dll,Control_RunDLL mmsys.cpl,@0,0";

bool NamesNoStrip(int id)
{
    return (id & 0xFF00) == IDC_MUTE && (id & 0xFF) >= STRIP_COUNT;
}

// The MIX toggle flipped its own state; a dropped command puts it back.
void RestoreMixToggle(int id)
{
    if (id == IDC_MIX && g_pPanel && g_pPanel->m_hMixToggle) {
        SendMessageW(g_pPanel->m_hMixToggle, BM_SETCHECK,
                     g_pPanel->m_currentSet.block.mixCh34ToCh12 ? 1 : 0, 0);
    }
}

void ShowRouting(CPanel& panel)
{
    RefreshVrloAdvanceWindow(panel.m_hVrloWindow);
    ShowWindow(panel.m_hVrloWindow, SW_SHOW);
}

void RunFirstStage(HWND hwnd, CPanel& panel, int id)
{
    DrvSet& current = panel.m_currentSet;
    switch (id) {
    case IDC_MIX:
    case IDM_MIX_CH34_TO_CH12:
        current.block.mixCh34ToCh12 = current.block.mixCh34ToCh12 ? 0 : 1;
        UpdateMixMenu(hwnd);
        break;
    case IDC_TOGGLE: current.toggleFlag = panel.m_appliedSet.toggleFlag == 0 ? 1 : 0; break;
    case IDC_VRLO: panel.SendDrvSet(); break;
    case IDM_FACTORY_DEFAULT:
        panel.FactoryDefault(hwnd);
        panel.restoreWDMVolume();
        RefreshVrloAdvanceWindow(panel.m_hVrloWindow);
        UpdateWheelStepMenu(hwnd);
        UpdateLatencyMenu(hwnd);
        UpdateBufferNumberMenu(hwnd);
        UpdateSampleRateMenu(hwnd);
        break;
    case IDM_VIRELO: ShowWindow(panel.m_hVrloWindow, SW_SHOW); break;
    case IDM_WINDOWS_AUDIO_SETTINGS: WinExec(WINDOWS_AUDIO_SETTINGS, SW_SHOWNORMAL); break;
    case IDM_VIRTUAL_CHANNEL_PRESET:
        panel.ClearRouting();
        panel.LoadRoutingPreset(true);
        ShowRouting(panel);
        break;
    case IDM_PRESET_LOAD:
        panel.LoadPreset(hwnd);
        RefreshVrloAdvanceWindow(panel.m_hVrloWindow);
        break;
    case IDM_PRESET_SAVE: panel.SavePreset(); break;
    default: break;
    }
}

void RunSecondStage(HWND hwnd, CPanel& panel, int id)
{
    DrvSet& current = panel.m_currentSet;
    const UINT command = static_cast<UINT>(id);
    uint32_t value = 0;
    if (BufferNumberOfCommand(command, &value) && value != current.block.bufferNumber) {
        current.block.bufferNumber = value;
        UpdateBufferNumberMenu(hwnd);
    }
    if (WheelStepOfCommand(command, &value) && value != current.wheelStep) {
        current.wheelStep = value;
        UpdateWheelStepMenu(hwnd);
    }
    if (LatencyOfCommand(command, &value)) {
        if (!panel.SetLatency(value)) {
            ShowLatencyFailedMessage(hwnd);
        }
        UpdateLatencyMenu(hwnd);
    }
    const bool rateAllowed = command != IDM_RATE_96000 || panel.m_rate96kEnabled;
    if (SampleRateOfCommand(command, &value) && rateAllowed &&
        value != panel.m_appliedSet.block.sampleRate) {
        current.block.sampleRate = value;
        UpdateSampleRateMenu(hwnd);
    }
    if ((id & 0xFF00) == IDC_MUTE && panel.m_pDrvControl) {
        panel.ToggleStripMute(static_cast<uint32_t>(id & 0xFF));
    }
    if ((id & 0xFF00) == IDC_MODE) {
        current.modeIndex = PANEL_MODE_DEFAULT;
    }
    panel.Apply(hwnd);
    WriteRegValue(REG_VALUE_MIXER, &current, sizeof(DrvSet));
}

} // namespace

void OnCommand(HWND hwnd, int id, HWND /*control*/)
{
    if (!g_bDevicePresent || !g_pPanel) {
        RestoreMixToggle(id);
        return;
    }
    if (NamesNoStrip(id)) {
        return;
    }
    RunFirstStage(hwnd, *g_pPanel, id);
    RunSecondStage(hwnd, *g_pPanel, id);
}
