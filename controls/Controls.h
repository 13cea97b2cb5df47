// Creators and window procedures of the kit's control classes. The panel
// talks to the controls only with window messages; each control posts its
// notifications to its parent.
#pragma once

#include "controls/ControlKit.h"

// Stereo fader ("Tav_DBLVSClass")
constexpr int DBLVS_ZONE_NONE = -1;
// Zone numbers run from left to right across the fader. DBLVS_ZONE_NONE passes neither the left
// nor the right test, so acting on it changes no level.
constexpr int DBLVS_ZONE_LEFT = 0;
constexpr int DBLVS_ZONE_BOTH = 1;
constexpr int DBLVS_ZONE_RIGHT = 2;
// The wParam of the WM_VSCROLL that DblVSWndProc posts after a button release or a key press. A
// drag posts the mouse message's key flags in its place.
constexpr WPARAM DBLVS_DONE = 0;
// A wheel turn adds one code for each side it moved to the wheel's own wParam. Moving both adds 1
// + 2 = 3, so the two codes must stay distinct bits.
constexpr WPARAM DBLVS_MOVED_LEFT = 1;
constexpr WPARAM DBLVS_MOVED_RIGHT = 2;

// Each boundary belongs to the zone on its right. With boundaries 30 and 70, x = 29 is left, 30
// and 69 are both, and 70 is right. There is no lower or upper check, so any x below the first
// boundary counts as left, negative ones included.
int DblVSZone(int x, int zoneLeftEnd, int zoneRightStart);
// The window takes its size from the background bitmap that gets loaded. Both levels start at
// maximum and both meter columns at 100 percent.
HWND CreateDblVS(HINSTANCE instance, HWND parent, int id, int x, int y, int cutWidth, int cutHeight,
                 int minimum, int maximum, LPCWSTR backgroundName, LPCWSTR thumbLeftName,
                 LPCWSTR thumbLeftHotName, LPCWSTR thumbRightName, LPCWSTR thumbRightHotName,
                 LPCWSTR meterBarName);
// With a null backgroundName the fader is cutWidth by cutHeight; otherwise the named bitmap's size
// replaces both.
HWND CreateDblVSCut(HINSTANCE instance, HWND parent, int id, int x, int y, int cutWidth,
                    int cutHeight, int minimum, int maximum, LPCWSTR backgroundName,
                    LPCWSTR thumbLeftName, LPCWSTR thumbLeftHotName, LPCWSTR thumbRightName,
                    LPCWSTR thumbRightHotName, LPCWSTR meterBarName);
// SBM_SETPOS reads the left level from the low word of lParam and the right one from the high
// word, and ignores wParam. SBM_GETPOS returns the same packing, and WM_SETLEVEL packs the two
// meter percentages likewise.
LRESULT CALLBACK DblVSWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Mono peak meter ("Tav_PeakMonoClass")
HWND CreatePeakMono(HINSTANCE instance, HWND parent, int id, int x, int y, int cutWidth,
                    int cutHeight, LPCWSTR backgroundName, LPCWSTR barName);
LRESULT CALLBACK PeakMonoWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Two-image toggle ("Tav_TogleClass")
HWND CreateTogle(HINSTANCE instance, HWND parent, int id, int x, int y, LPCWSTR onName,
                 LPCWSTR offName);
LRESULT CALLBACK TogleWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Text button ("Tav_TextBtnClass")
HWND CreateTextBtn(HINSTANCE instance, HWND parent, int id, int x, int y, int width, int height,
                   COLORREF textColorChecked, COLORREF fillColorChecked, COLORREF textColorNormal,
                   COLORREF fillColorNormal, LPCWSTR text);
LRESULT CALLBACK TextBtnWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Vertical slider ("Tav_VSClass")
HWND CreateVS(HINSTANCE instance, HWND parent, int id, int x, int y, int cutWidth, int cutHeight,
              int minimum, int maximum, LPCWSTR backgroundName, LPCWSTR thumbName,
              LPCWSTR thumbFocusedName);
// Takes the same parameter types as CreateVS, so the compiler cannot notice when one is called in
// place of the other.
HWND CreateVSCut(HINSTANCE instance, HWND parent, int id, int x, int y, int cutWidth, int cutHeight,
                 int minimum, int maximum, LPCWSTR fillName, LPCWSTR thumbName,
                 LPCWSTR thumbFocusedName);
LRESULT CALLBACK VSWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Knob ("Tav_KnobClass")
HWND CreateKnob(HINSTANCE instance, HWND parent, int id, int x, int y, int range, int radius,
                LPCWSTR faceName, LPCWSTR pointerFocusedName, LPCWSTR pointerName);
// SBM_SETPOS takes the position in wParam. Changes made by the user go to the parent as WM_HSCROLL
// with the position in the high word, which leaves it 16 bits. The low word is SB_THUMBTRACK for a
// drag and SB_THUMBPOSITION for a key or the wheel.
LRESULT CALLBACK KnobWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Rotary control ("Tav_RoundVSClass")
HWND CreateRoundVS(HINSTANCE instance, HWND parent, int id, int x, int y, int cutWidth,
                   int cutHeight, int minimum, int maximum, int unused1, int unused2, int unused3,
                   LPCWSTR faceName, LPCWSTR backgroundName);
LRESULT CALLBACK RoundVSWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Stereo level meter ("Tav_PeakClass")
HWND CreatePeak(HINSTANCE instance, HWND parent, int id, int x, int y, int cutWidth, int cutHeight,
                LPCWSTR backgroundName, LPCWSTR barName);
// WM_SETLEVEL carries the left percentage in the low word of lParam and the right one in the high
// word, both read as signed.
LRESULT CALLBACK PeakWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Two-digit number display ("Tav_DigitExClass")
HWND CreateDigitEx(HINSTANCE instance, HWND parent, int id, int x, int y, int width, int height,
                   COLORREF textColor, COLORREF fillColor, int upper, int wrapValue);
// SBM_SETPOS takes the number in wParam and wraps it when it is out of range, so SBM_GETPOS may
// return another number than the one sent.
LRESULT CALLBACK DigitExWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Text label ("Tav_SmallTextClass")
HWND CreateSmallText(HINSTANCE instance, HWND parent, int id, int x, int y, int width, int height,
                     COLORREF textColor, COLORREF fillColor, LPCWSTR text);
LRESULT CALLBACK SmallTextWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Three- and four-state images ("Tav_State3Class", "Tav_State4Class")
HWND CreateState3(HINSTANCE instance, HWND parent, int id, int x, int y, LPCWSTR state1Name,
                  LPCWSTR state2Name, LPCWSTR state0Name);
LRESULT CALLBACK State3WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// The image names run from state 0 to state 3 here, while CreateState3 takes state 1, state 2 and
// then state 0. All are plain strings, so a wrong order still compiles.
HWND CreateState4(HINSTANCE instance, HWND parent, int id, int x, int y, LPCWSTR state0Name,
                  LPCWSTR state1Name, LPCWSTR state2Name, LPCWSTR state3Name, int initialState);
LRESULT CALLBACK State4WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Text-on-bitmap button ("Tav_TextBtnBmpClass")
HWND CreateTextBtnBmp(HINSTANCE instance, HWND parent, int id, int x, int y, int width, int height,
                      COLORREF textColorChecked, COLORREF textColorNormal, LPCWSTR text);
LRESULT CALLBACK TextBtnBmpWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The routing popups' procedures, registered with the kit's classes.
LRESULT CALLBACK VrloWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// All window procedures here share one signature, so registering a class with the wrong one is not
// caught at compile time.
LRESULT CALLBACK VrloAdvanceWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK OutputRoutingWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
