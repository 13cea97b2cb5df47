// The settings store: range checks of the panel's DrvSet, its factory
// values, and the binary values under the panel's key in the user's hive.
#pragma once

#include <windows.h>

#include "shared/DrvSet.h"

// Value names under HKEY_CURRENT_USER\<IDS_REGISTRY_KEY>\v13.
constexpr WCHAR REG_VALUE_MIXER[] = L"Mixer";
constexpr WCHAR REG_VALUE_PRESET[] = L"PresetMixer";
constexpr WCHAR REG_VALUE_WIN_X[] = L"WinX";
constexpr WCHAR REG_VALUE_WIN_Y[] = L"WinY";
constexpr WCHAR REG_VALUE_REVISION[] = L"Revision";

// Fader ranges of the two strips; levels are 0.5 dB steps.
constexpr uint32_t STRIP_OUTPUT_MAX = 128;
constexpr uint32_t STRIP_OUTPUT_ZERO_DB = 128;
constexpr uint32_t STRIP_INPUT_MAX = 104;
constexpr uint32_t STRIP_INPUT_ZERO_DB = 80;

// The panel's own defaults where nothing usable is stored.
constexpr uint32_t PANEL_SAMPLE_RATE_DEFAULT = 44100;
constexpr uint32_t PANEL_LATENCY_DEFAULT = 256;
constexpr uint32_t PANEL_BUFFER_NUMBER_DEFAULT = 4;
constexpr uint32_t PANEL_WHEEL_STEP_DEFAULT = 1;
constexpr uint32_t PANEL_MODE_DEFAULT = 1;

// Set by the program's entry for a start with "/default"; the first
// resynchronisation reads and clears it.
extern int g_bDefaultSwitch;
// The program's instance: its string table names the registry key.
extern HINSTANCE g_hInstance;

// Forces mode, rate, buffer number and latency into range, in place.
void ValidateDrvSet(DrvSet* record);
// ValidateDrvSet plus the fields a stored record may carry out of range:
// strip levels, mute and mix flags, the wheel step.
void ValidateStoredDrvSet(DrvSet* record);
// The factory values over the whole record.
void FillFactoryDrvSet(DrvSet* record);

bool IsSupportedLatency(uint32_t frames);
uint32_t StripMaximum(int32_t index);

// True when the value was read; otherwise the default's bytes are in the
// destination (which may be the default itself).
bool ReadRegValue(LPCWSTR name, const void* defaultData, void* destination, DWORD size);
// Creates the key when needed and writes the value; failures are dropped.
void WriteRegValue(LPCWSTR name, const void* data, DWORD size);
