// The control kit: the sixteen window classes, the bitmap cache every control
// draws from, background cuts, the shared font, the wheel step and the small
// helpers that the controls, the popups and the panel share.
#pragma once

#include <windows.h>

// Meter levels for the mono meter (pixels) and the stereo fader and meter
// (percentages, left in the low half, right in the high half of lParam).
constexpr UINT WM_SETLEVEL = WM_USER + 1;

constexpr int BITMAP_CACHE_ENTRIES = 256;
constexpr int BITMAP_NAME_CHARS = 32; // terminator included

struct BitmapCacheEntry
{
    WCHAR name[BITMAP_NAME_CHARS];
    HBITMAP bitmap; // null: free, also after a failed load
};

extern BitmapCacheEntry g_BitmapCache[BITMAP_CACHE_ENTRIES];
extern HINSTANCE g_ControlInstance;
extern HBITMAP g_ControlBackground;
extern HFONT g_ControlFont;
extern int g_WheelStep;

void RegisterCustomControls(HINSTANCE instance);
void UnregisterCustomControls();

HBITMAP LoadBitmapCached(HINSTANCE instance, LPCWSTR name);
HBITMAP LoadBitmapFileCached(HINSTANCE instance, LPCWSTR path);
HBITMAP LoadBmpFileCached(HINSTANCE instance, LPCWSTR name);
void ClearBitmapCache();
void FreeBitmapCache();

void SetControlBackground(HBITMAP bitmap);
HBITMAP CutBackground(HWND parent, int x, int y, int width, int height);
HBITMAP CutBitmapRect(HWND window, int x, int y, int width, int height, HBITMAP source);

void SetControlWheelStep(int step);

// Maps c from e..d linearly onto b..a, truncating toward zero.
int MapRange(int a, int b, int c, int d, int e);

LRESULT SendSetCheck(HWND window, WPARAM state);
LRESULT SendSetText(HWND window, LPCWSTR text);

// Debug traces of the panel; they print nothing.
void Trace(LPCWSTR format, ...);
void TraceDetail(LPCWSTR format, ...);
