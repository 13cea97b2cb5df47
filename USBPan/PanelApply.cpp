// Applying the settings: what differs from the copy the device last received
// goes out as firmware register commands and, for the rate, the buffer
// number and the mix flag, as the driver's settings block.
#include "USBPan/Panel.h"

#include "USBPan/ChannelStrip.h"
#include "USBPan/PanelSettings.h"
#include "controls/ControlKit.h"
#include "devaccess/DrvControl.h"
#include "devaccess/HidApp.h"
#include "shared/DrvClientKind.h"

#include <cstring>
#include <initializer_list>

namespace {

constexpr int32_t MME = static_cast<int32_t>(DrvClientKind::MME);
constexpr int32_t ASIO = static_cast<int32_t>(DrvClientKind::ASIO);
constexpr int32_t JACKS_PER_PORT = 4;
constexpr int32_t TARGET_SIDE = 1;

// The routing preset: Windows playback 1-2 and ASIO outputs 1-2 both led to
// the Windows side's jacks 2 and 3, each of which then counts two cables.
struct PresetLink
{
    int32_t port;
    int32_t jack;
    PatchLink link;
};
constexpr PresetLink ROUTING_PRESET[] = {
    {MME, 0, {1, 0, MME, TARGET_SIDE, 2, 0, 0}},
    {MME, 1, {1, 0, MME, TARGET_SIDE, 3, 0, 0}},
    {MME, 2, {0, 2, 0, 0, 0, 0, 0}},
    {MME, 3, {0, 2, 0, 0, 0, 0, 0}},
    {ASIO, 0, {1, 0, MME, TARGET_SIDE, 2, 0, 0}},
    {ASIO, 1, {1, 0, MME, TARGET_SIDE, 3, 0, 0}},
};

uint8_t LevelRegisterValue(uint32_t level)
{
    return static_cast<uint8_t>(level + HID_LEVEL_OFFSET);
}

bool SameStrip(const StripState& a, const StripState& b)
{
    return a.mute == b.mute && a.left == b.left && a.right == b.right;
}

void ToggleVisibility(HWND window)
{
    ShowWindow(window, IsWindowVisible(window) ? SW_HIDE : SW_SHOW);
}

} // namespace

void CPanel::SendStripRegisters(int32_t index, const StripState& applied, const StripState& current)
{
    if (index == STRIP_OUTPUT) {
        SendHidCommand(HIDREG_OUT_LEFT, current.mute ? 0 : LevelRegisterValue(current.left));
        SendHidCommand(HIDREG_OUT_RIGHT, current.mute ? 0 : LevelRegisterValue(current.right));
        return;
    }
    if (current.mute) {
        SendHidCommand(HIDREG_IN_MUTE, HID_IN_MUTED);
        return;
    }
    SendHidCommand(HIDREG_IN_MUTE, HID_IN_UNMUTED);
    // Levels moved while muted were never sent, so an unmute sends both.
    const bool unmuted = applied.mute != current.mute;
    if (unmuted || applied.left != current.left) {
        SendHidCommand(HIDREG_IN_LEFT, LevelRegisterValue(current.left));
    }
    if (unmuted || applied.right != current.right) {
        SendHidCommand(HIDREG_IN_RIGHT, LevelRegisterValue(current.right));
    }
}

void CPanel::SendChanges(HWND hwnd)
{
    (void)hwnd;
    if (!m_pDrvControl) {
        return;
    }
    for (int32_t i = STRIP_OUTPUT; i <= STRIP_INPUT; ++i) {
        const StripState& applied = m_appliedSet.deviceStrips[i];
        const StripState& current = m_currentSet.deviceStrips[i];
        const bool differs = m_pStrips[i] ? m_pStrips[i]->Refresh(i, applied, current)
                                          : !SameStrip(applied, current);
        if (differs) {
            SendStripRegisters(i, applied, current);
        }
    }
    const DrvSetBlock& applied = m_appliedSet.block;
    const DrvSetBlock& current = m_currentSet.block;
    int count = 0;
    count += applied.sampleRate != current.sampleRate;
    count += applied.bufferNumber != current.bufferNumber;
    if (applied.mixCh34ToCh12 != current.mixCh34ToCh12) {
        ++count;
        if (m_hMixToggle) {
            SendSetCheck(m_hMixToggle, 0);
            if (current.mixCh34ToCh12) {
                SendSetCheck(m_hMixToggle, 1);
            }
        }
    }
    if (count != 0) {
        SendDrvSet();
    }
    m_currentSet.toggleFlag = 0;
    SendHidCommand(HIDREG_APPLY, 1);
    if (applied.formatMarker != current.formatMarker) {
        NoteFormatChange();
        ResetMeters();
    }
}

void CPanel::ResetMeters()
{
    for (CChannelStrip* strip : {m_pStrips[STRIP_INPUT], m_pStrips[STRIP_OUTPUT]}) {
        if (strip) {
            strip->SetMeter(0, 0);
            strip->SetMeter(1, 0);
        }
    }
}

void CPanel::Apply(HWND hwnd)
{
    SendChanges(hwnd);
    m_appliedSet = m_currentSet;
}

bool CPanel::SendDrvSet()
{
    if (!m_pDrvControl) {
        return false;
    }
    ValidateDrvSet(&m_currentSet);
    m_pDrvControl->WriteSettings(&m_currentSet.block);
    return true;
}

bool CPanel::SetLatency(uint32_t frames)
{
    if (!m_pDrvControl) {
        return false;
    }
    m_currentSet.block.latency = frames;
    return m_pDrvControl->SetLatency(frames, 0) != FALSE;
}

uint32_t CPanel::ReadLatency()
{
    if (!m_pDrvControl) {
        return 0;
    }
    // A failed request answers 0: the user's buffer size stays.
    const uint32_t frames = m_pDrvControl->GetLatency();
    if (IsSupportedLatency(frames)) {
        m_currentSet.block.latency = frames;
        m_appliedSet.block.latency = frames;
    }
    return frames;
}

uint32_t CPanel::GetBufferNumber()
{
    if (m_pStatus && m_pStatus->bufferNumber != m_appliedSet.block.bufferNumber) {
        m_currentSet.block.bufferNumber = m_pStatus->bufferNumber;
        m_appliedSet.block.bufferNumber = m_pStatus->bufferNumber;
    }
    return m_appliedSet.block.bufferNumber;
}

void CPanel::LoadFactoryDefaults()
{
    FillFactoryDrvSet(&m_currentSet);
    if (m_hVrloWindow) {
        ShowWindow(m_hVrloWindow, SW_HIDE);
    }
}

void CPanel::Resync(HWND hwnd)
{
    if (!m_pDrvControl) {
        return;
    }
    std::memset(&m_appliedSet, 0xFF, sizeof(m_appliedSet));
    LoadFactoryDefaults();
    if (!g_bDefaultSwitch) {
        DrvSet stored;
        ReadRegValue(REG_VALUE_MIXER, &m_currentSet, &stored, sizeof(stored));
        ValidateStoredDrvSet(&stored);
        m_currentSet = stored;
    }
    g_bDefaultSwitch = 0;
    SendDrvSet();
    SetLatency(m_currentSet.block.latency);
    NoteFormatChange();
    SendChanges(hwnd);
    m_appliedSet = m_currentSet;
    ShowStrips(SW_SHOWNORMAL);
    SendHidCommand(HIDREG_SYNC, 0);
}

void CPanel::FactoryDefault(HWND hwnd)
{
    std::memset(&m_appliedSet, 0xFF, sizeof(m_appliedSet));
    LoadFactoryDefaults();
    SendChanges(hwnd);
    SetLatency(PANEL_LATENCY_DEFAULT);
    SendDrvSet();
    m_appliedSet = m_currentSet;
}

void CPanel::SavePreset()
{
    WriteRegValue(REG_VALUE_PRESET, &m_currentSet, sizeof(m_currentSet));
}

void CPanel::LoadPreset(HWND hwnd)
{
    // Without a valid preset the current settings are sent again in full.
    DrvSet preset;
    ReadRegValue(REG_VALUE_PRESET, &m_currentSet, &preset, sizeof(preset));
    ValidateStoredDrvSet(&preset);
    std::memset(&m_appliedSet, 0xFF, sizeof(m_appliedSet));
    m_currentSet = preset;
    SendChanges(hwnd);
    SetLatency(preset.block.latency);
    SendDrvSet();
    m_appliedSet = m_currentSet;
}

void CPanel::ClearRouting()
{
    std::memset(m_currentSet.block.links, 0, sizeof(m_currentSet.block.links));
    SendDrvSet();
    // Twice round, so that a shown popup is drawn again from the records.
    if (m_hVrloWindow) {
        ToggleVisibility(m_hVrloWindow);
        ToggleVisibility(m_hVrloWindow);
    }
}

bool CPanel::LoadRoutingPreset(bool withPreset)
{
    ClearRouting();
    if (withPreset) {
        for (const PresetLink& preset : ROUTING_PRESET) {
            m_currentSet.block.links[preset.port * JACKS_PER_PORT + preset.jack] = preset.link;
        }
    }
    return SendDrvSet();
}

BOOL CPanel::SendHidCommand(uint8_t registerNumber, uint8_t value)
{
    if (!m_pHidApp || !m_pHidApp->IsConnected()) {
        return FALSE;
    }
    HidCommand command;
    std::memset(&command, 0, sizeof(command));
    command.guard[0] = HID_CMD_GUARD[0];
    command.guard[1] = HID_CMD_GUARD[1];
    command.registerNumber = registerNumber;
    command.dataLength = 1;
    command.data[0] = value;
    const BOOL written = m_pHidApp->SendCommand(command) ? TRUE : FALSE;
    Sleep(HID_COMMAND_GAP_MS);
    return written;
}
