// The control panel's application object: owns the connection with the
// device, resynchronises it with the stored settings and applies every
// change the user makes.
#pragma once

#include <windows.h>

#include "shared/DrvSet.h"
#include "shared/DrvStatus.h"

class CDrvControl;
class CHidApp;
class CChannelStrip;
class CAudioEndpoints;

// Registers of the device's firmware; every value is one byte.
constexpr uint8_t HIDREG_OUT_LEFT = 7;
constexpr uint8_t HIDREG_OUT_RIGHT = 9;
constexpr uint8_t HIDREG_SYNC = 26;
constexpr uint8_t HIDREG_IN_LEFT = 28;
constexpr uint8_t HIDREG_IN_RIGHT = 30;
constexpr uint8_t HIDREG_IN_MUTE = 42;
constexpr uint8_t HIDREG_APPLY = 44;

constexpr uint8_t HID_LEVEL_OFFSET = 0x7F; // register value of fader step 0
constexpr uint8_t HID_IN_MUTED = 0xC0;
constexpr uint8_t HID_IN_UNMUTED = 0x01;
constexpr DWORD HID_COMMAND_GAP_MS = 5;

// The device's vendor and product numbers until the installed driver's
// hardware identifier names others.
constexpr uint32_t HID_DEFAULT_VENDOR_ID = 0x5157;
constexpr uint32_t HID_DEFAULT_PRODUCT_ID = 0x0005;

constexpr UINT IDLE_TICK_MS = 3000;
constexpr int METER_COUNT = 4; // output left, right, input left, right
constexpr int PEAK_DECAY_STEP = 2;

class CPanel;
extern CPanel* g_pPanel;
extern int g_bDevicePresent;

// Peak hold with fall-back: follows a rising peak, falls by the decay step.
int DecayPeak(int newLevel, int previous);

// Level curves between fader steps and the Windows endpoints' scales.
constexpr double LOG2_CURVE_SCALE = 384.0;
constexpr double MAGNITUDE_DB_FLOOR = -120.0;
// 384 * log2(value), rounded; 0 for 0, where the logarithm has no value.
int Log2Curve(uint32_t value);
// 20 * log10(magnitude), never below the floor (a silent magnitude).
double MagnitudeDb(double magnitude);
// The fader step a fraction 0..1 of the strip's travel names, rounded; the
// fraction is held to 0..1 and another index gives 0.
uint32_t ProportionalStep(int32_t index, double fraction);

// Replaces the whole menu bar by one "&Factory Default" item; the old bar
// is destroyed. False when the new bar could not be made.
bool ReplaceMenuWithFactoryDefault(HWND hwnd);

// The HID connection test on g_pPanel; FALSE without a panel.
BOOL PanelHidConnected();

class CPanel
{
public:
    CPanel(HINSTANCE instance, HWND hwnd);
    ~CPanel();
    CPanel(const CPanel&) = delete;
    CPanel& operator=(const CPanel&) = delete;

    bool OpenDevice(HWND hwnd);
    void CloseDevice();
    bool MatchHidDevice(HWND hwnd, uint32_t vendor, uint32_t product);
    void Resync(HWND hwnd);
    void SendChanges(HWND hwnd);
    void Apply(HWND hwnd);
    bool SendDrvSet();
    bool SetLatency(uint32_t frames);
    uint32_t ReadLatency();
    uint32_t GetBufferNumber();
    void NoteFormatChange();
    void FactoryDefault(HWND hwnd);
    void LoadFactoryDefaults();
    void ClearRouting();
    bool LoadRoutingPreset(bool withPreset);
    int PollStatus(HWND hwnd);
    BOOL SendHidCommand(uint8_t registerNumber, uint8_t value);
    void ShowStrips(int command);

    // Sets the Windows endpoints' volume and mute from the strips; nothing
    // without the endpoint table.
    void restoreWDMVolume();
    // The same register command as SendHidCommand.
    BOOL SendHidRegister(uint8_t registerNumber, uint8_t value);
    // TRUE while the HID interface is open and connected.
    BOOL HidConnected() const;
    // The rate and the panel flag of the mapped status block; 0 unmapped.
    uint32_t StatusSampleRate() const;
    uint32_t StatusPanelFlag() const;
    // A strip's levels (held to its range) and mute at once; false for an
    // index that names no strip.
    bool SetStripState(uint32_t index, int left, int right, uint32_t mute);
    bool IsStripMuted(uint32_t index) const;

    // The preset commands: save writes "PresetMixer"; load resends it in
    // full (the caller then applies and saves "Mixer").
    void SavePreset();
    void LoadPreset(HWND hwnd);

    // What the mute toggles and faders change; an index that names no
    // strip is ignored.
    void ToggleStripMute(uint32_t index);
    void SetStripLevels(uint32_t index, int left, int right);

    // Maps (1) or unmaps (0) the status block; the driver's answer, when
    // the request succeeds, replaces m_pStatus and m_statusToken.
    void MapStatus(uint32_t flag);

    HWND m_hWnd;
    uint32_t m_rate96kEnabled = 0;
    uint8_t m_revisionA = 0;
    uint32_t m_hidVendorId = HID_DEFAULT_VENDOR_ID;
    uint32_t m_hidProductId = HID_DEFAULT_PRODUCT_ID;
    CChannelStrip* m_pStrips[2] = {};
    HWND m_hMixToggle = nullptr;
    HWND m_hVrloWindow = nullptr;
    CDrvControl* m_pDrvControl = nullptr;
    CHidApp* m_pHidApp = nullptr;
    DrvStatus* m_pStatus = nullptr;
    uint64_t m_statusToken = 0;
    DrvSet m_appliedSet = {};
    DrvSet m_currentSet = {};
    // The device's Windows audio endpoints; nothing creates the table.
    CAudioEndpoints* m_pEndpoints = nullptr;

    // The last level shown on each meter, kept between polls.
    int m_meterLevels[METER_COUNT] = {};

private:
    bool OpenHid();
    void ReloadMenu(HWND hwnd);
    void ReapplyStrips(HWND hwnd);
    void SendStripRegisters(int32_t index, const StripState& applied, const StripState& current);
    void FeedMeters();
    void ResetMeters();
};
