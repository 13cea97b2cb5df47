// The menu check marks, recomputed every 10 ms from the settings and the
// driver: each group is cleared, then the item that matches is checked.
#include "USBPan/MainWindow.h"

#include "controls/ControlKit.h"

#include "USBPan/Panel.h"
#include "USBPan/resource.h"

namespace {

struct MenuChoice
{
    UINT id;
    uint32_t value;
};

constexpr MenuChoice WHEEL_STEPS[] = {
    {IDM_WHEEL_STEP_1, 1}, {IDM_WHEEL_STEP_2, 2}, {IDM_WHEEL_STEP_4, 4}, {IDM_WHEEL_STEP_8, 8}};
constexpr MenuChoice LATENCIES[] = {{IDM_LATENCY_32, 32},   {IDM_LATENCY_64, 64},
                                    {IDM_LATENCY_128, 128}, {IDM_LATENCY_256, 256},
                                    {IDM_LATENCY_512, 512}, {IDM_LATENCY_1024, 1024}};
constexpr MenuChoice BUFFER_NUMBERS[] = {
    {IDM_BUFFERS_2, 2}, {IDM_BUFFERS_3, 3}, {IDM_BUFFERS_4, 4}, {IDM_BUFFERS_5, 5}};
constexpr MenuChoice SAMPLE_RATES[] = {
    {IDM_RATE_44100, 44100}, {IDM_RATE_48000, 48000}, {IDM_RATE_96000, 96000}};

void CheckItem(HMENU menu, UINT id, bool checked)
{
    CheckMenuItem(menu, id, MF_BYCOMMAND | (checked ? MF_CHECKED : MF_UNCHECKED));
}

template <size_t N> void CheckGroup(HWND hwnd, const MenuChoice (&group)[N], uint32_t value)
{
    HMENU menu = GetMenu(hwnd);
    for (const MenuChoice& choice : group) {
        CheckItem(menu, choice.id, false);
    }
    for (const MenuChoice& choice : group) {
        if (choice.value == value) {
            CheckItem(menu, choice.id, true);
        }
    }
}

template <size_t N> bool ValueOf(const MenuChoice (&group)[N], UINT id, uint32_t* value)
{
    for (const MenuChoice& choice : group) {
        if (choice.id == id) {
            *value = choice.value;
            return true;
        }
    }
    return false;
}

} // namespace

void UpdateWheelStepMenu(HWND hwnd)
{
    if (!g_pPanel) {
        return;
    }
    const uint32_t step = g_pPanel->m_currentSet.wheelStep;
    CheckGroup(hwnd, WHEEL_STEPS, step);
    SetControlWheelStep(static_cast<int>(step));
}

void UpdateLatencyMenu(HWND hwnd)
{
    if (g_pPanel) {
        CheckGroup(hwnd, LATENCIES, g_pPanel->ReadLatency());
    }
}

void UpdateBufferNumberMenu(HWND hwnd)
{
    if (g_pPanel) {
        CheckGroup(hwnd, BUFFER_NUMBERS, g_pPanel->GetBufferNumber());
    }
}

void UpdateSampleRateMenu(HWND hwnd)
{
    if (g_pPanel) {
        CheckGroup(hwnd, SAMPLE_RATES, g_pPanel->m_currentSet.block.sampleRate);
    }
}

void UpdateMixMenu(HWND hwnd)
{
    if (g_pPanel) {
        CheckItem(GetMenu(hwnd), IDM_MIX_CH34_TO_CH12,
                  g_pPanel->m_currentSet.block.mixCh34ToCh12 != 0);
    }
}

// A menu reloaded at the HID match has every item unchecked, "Always on
// Top" included; the refresh gives that item back its mark too.
void UpdateAllMenus(HWND hwnd)
{
    UpdateWheelStepMenu(hwnd);
    UpdateLatencyMenu(hwnd);
    UpdateBufferNumberMenu(hwnd);
    UpdateSampleRateMenu(hwnd);
    UpdateMixMenu(hwnd);
    UpdateTopmostMenu(hwnd);
}

void UpdateTopmostMenu(HWND hwnd)
{
    const bool topmost = (GetWindowLongW(hwnd, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
    CheckItem(GetMenu(hwnd), IDM_ALWAYS_ON_TOP, topmost);
}

void ClearWheelStepMenu(HWND hwnd)
{
    CheckGroup(hwnd, WHEEL_STEPS, 0);
}

bool WheelStepOfCommand(UINT id, uint32_t* step)
{
    return ValueOf(WHEEL_STEPS, id, step);
}

bool LatencyOfCommand(UINT id, uint32_t* frames)
{
    return ValueOf(LATENCIES, id, frames);
}

bool BufferNumberOfCommand(UINT id, uint32_t* number)
{
    return ValueOf(BUFFER_NUMBERS, id, number);
}

bool SampleRateOfCommand(UINT id, uint32_t* rate)
{
    return ValueOf(SAMPLE_RATES, id, rate);
}
