// The application object's life and its connection with the device: the
// control interface, the status mapping and the firmware's HID interface.
#include "USBPan/Panel.h"

#include "USBPan/ChannelStrip.h"
#include "USBPan/PanelIds.h"
#include "USBPan/PanelSettings.h"
#include "controls/Controls.h"
#include "controls/patchbay/RoutingPopup.h"
#include "devaccess/DrvControl.h"
#include "devaccess/HidApp.h"

#include <new>

namespace {

constexpr POINT OUTPUT_STRIP_AT = {206, 64};
constexpr POINT INPUT_STRIP_AT = {97, 64};
constexpr POINT MIX_TOGGLE_AT = {147, 2};
constexpr POINT ROUTING_POPUP_AT = {5, 38};
constexpr int ROUTING_JACKS = 4;

} // namespace

CPanel::CPanel(HINSTANCE instance, HWND hwnd) : m_hWnd(hwnd)
{
    m_pStrips[STRIP_OUTPUT] = new (std::nothrow)
        CChannelStrip(instance, hwnd, OUTPUT_STRIP_AT.x, OUTPUT_STRIP_AT.y, STRIP_OUTPUT);
    m_pStrips[STRIP_INPUT] = new (std::nothrow)
        CChannelStrip(instance, hwnd, INPUT_STRIP_AT.x, INPUT_STRIP_AT.y, STRIP_INPUT);
    m_hMixToggle = CreateTogle(instance, hwnd, IDC_MIX, MIX_TOGGLE_AT.x, MIX_TOGGLE_AT.y,
                               L"IDB_MIX_ON", L"IDB_MIX_OFF");
    if (m_hMixToggle) {
        ShowWindow(m_hMixToggle, SW_SHOWNORMAL);
    }
    // The stored revision means nothing to this program; it is only read.
    uint32_t revision = 0;
    ReadRegValue(REG_VALUE_REVISION, &revision, &revision, sizeof(revision));
    m_hVrloWindow = CreateVrloAdvanceWindow(
        instance, hwnd, IDC_VRLO, ROUTING_POPUP_AT.x, ROUTING_POPUP_AT.y, ROUTING_JACKS,
        ROUTING_JACKS, L"VR_F_VIRTUAL", L"VR_JAK_N", L"VR_JAK_F", m_currentSet.block.links);
    ShowStrips(SW_HIDE);
}

CPanel::~CPanel()
{
    CloseDevice();
    for (CChannelStrip*& strip : m_pStrips) {
        delete strip;
        strip = nullptr;
    }
}

bool CPanel::OpenDevice(HWND hwnd)
{
    SetTimer(hwnd, IDT_IDLE_TICK, IDLE_TICK_MS, nullptr);
    if (!m_pDrvControl) {
        m_pDrvControl = new (std::nothrow) CDrvControl();
    }
    m_revisionA = 0;
    if (!m_pDrvControl || m_pDrvControl->Open() == 0) {
        delete m_pDrvControl;
        m_pDrvControl = nullptr;
        ShowStrips(SW_HIDE);
        return false;
    }
    m_pDrvControl->Select(0);
    MapStatus(1);
    OpenHid();
    SetTimer(hwnd, IDT_IDLE_TICK, IDLE_TICK_MS, nullptr);
    if (m_revisionA) {
        m_rate96kEnabled = 1;
        ReloadMenu(hwnd);
    }
    Resync(hwnd);
    return true;
}

void CPanel::CloseDevice()
{
    if (m_pDrvControl) {
        MapStatus(0);
        m_pDrvControl->CloseAll();
        delete m_pDrvControl;
        m_pDrvControl = nullptr;
        m_statusToken = 0;
        m_pStatus = nullptr;
    }
    if (m_pHidApp) {
        m_revisionA = 0;
        m_pHidApp->Close();
        delete m_pHidApp;
        m_pHidApp = nullptr;
    }
}

bool CPanel::MatchHidDevice(HWND hwnd, uint32_t vendor, uint32_t product)
{
    if (vendor != 0 && product != 0) {
        m_hidVendorId = vendor & 0xFFFF;
        m_hidProductId = product & 0xFFFF;
    }
    const bool wasConnected = m_pHidApp && m_pHidApp->IsConnected();
    m_revisionA = 0;
    OpenHid();
    if (!m_revisionA) {
        return false;
    }
    SendHidCommand(HIDREG_SYNC, 0);
    m_rate96kEnabled = 1;
    ReloadMenu(hwnd);
    // Register commands made while the channel was closed never reached
    // the firmware.
    if (!wasConnected) {
        ReapplyStrips(hwnd);
    }
    return true;
}

void CPanel::MapStatus(uint32_t flag)
{
    if (!m_pDrvControl) {
        return;
    }
    uint64_t address = reinterpret_cast<uintptr_t>(m_pStatus);
    m_pDrvControl->MapStatus(flag, &m_statusToken, &address);
    m_pStatus = reinterpret_cast<DrvStatus*>(static_cast<uintptr_t>(address));
}

// The revision flag stands for an open channel, not for a device found.
bool CPanel::OpenHid()
{
    if (!m_pHidApp) {
        m_pHidApp = new (std::nothrow) CHidApp();
    }
    const USHORT vendor = static_cast<USHORT>(m_hidVendorId);
    const USHORT product = static_cast<USHORT>(m_hidProductId);
    if (m_pHidApp && m_pHidApp->IsPresent(vendor, product)) {
        m_revisionA = m_pHidApp->Open(vendor, product) ? 1 : 0;
    }
    return m_revisionA != 0;
}

void CPanel::ReloadMenu(HWND hwnd)
{
    HMENU fresh = LoadMenuW(g_hInstance, MAKEINTRESOURCEW(IDR_PANEL_MENU));
    if (!fresh) {
        return;
    }
    HMENU previous = GetMenu(hwnd);
    if (!SetMenu(hwnd, fresh)) {
        DestroyMenu(fresh);
        return;
    }
    if (previous) {
        DestroyMenu(previous);
    }
}

void CPanel::ReapplyStrips(HWND hwnd)
{
    for (StripState& strip : m_appliedSet.deviceStrips) {
        strip = {~0u, ~0u, ~0u};
    }
    Apply(hwnd);
}

void CPanel::ShowStrips(int command)
{
    for (CChannelStrip* strip : m_pStrips) {
        if (strip) {
            strip->Show(command);
        }
    }
}

void CPanel::ToggleStripMute(uint32_t index)
{
    if (index >= STRIP_COUNT || !m_pDrvControl) {
        return;
    }
    uint32_t& mute = m_currentSet.deviceStrips[index].mute;
    mute = mute ? 0 : 1;
}

void CPanel::SetStripLevels(uint32_t index, int left, int right)
{
    if (index >= STRIP_COUNT) {
        return;
    }
    const int maximum = static_cast<int>(StripMaximum(static_cast<int32_t>(index)));
    StripState& strip = m_currentSet.deviceStrips[index];
    strip.left = static_cast<uint32_t>(left < 0 ? 0 : left > maximum ? maximum : left);
    strip.right = static_cast<uint32_t>(right < 0 ? 0 : right > maximum ? maximum : right);
}
