// One mixer channel strip on the main window: stereo fader, level read-out,
// mute toggle and two mono peak meters. It holds no settings; it only shows
// the StripState records the application object gives it.
#pragma once

#include <windows.h>

#include "shared/DrvSet.h"

constexpr int STRIP_COUNT = 2;
constexpr int LEVEL_TEXT_CHARS = 32;
constexpr int METER_HEIGHT = 145; // lit pixels of a full meter

// The read-out text of a fader level; writes nothing for another index.
void FormatLevelDb(int32_t index, uint32_t level, WCHAR* text);

class CChannelStrip
{
public:
    CChannelStrip(HINSTANCE instance, HWND parent, int x, int y, int32_t index);
    CChannelStrip(const CChannelStrip&) = delete;
    CChannelStrip& operator=(const CChannelStrip&) = delete;

    void Show(int command);
    // Updates the controls for what differs; true when anything differs.
    bool Refresh(int32_t index, const StripState& applied, const StripState& current);
    // Lit height of the left (side 0) or right (side 1) meter, in pixels.
    void SetMeter(int side, int pixels);

    // Each handle is null when its creation failed.
    int32_t m_index;
    HWND m_hFader = nullptr;
    HWND m_hLevelText = nullptr;
    HWND m_hMute = nullptr;
    HWND m_hMeterLeft = nullptr;
    HWND m_hMeterRight = nullptr;
};
