// The output-routing popup ("Tav_OutputRoutingClass"): a row per output with
// a down and an up button around the number of the channel assigned to it,
// a toggle that pairs the outputs, and the menu item "Reset". Carried with
// the kit; the panel creates none.
#pragma once

#include <windows.h>

constexpr int IDC_OUTPUT_ROUTING_UP = 0x1890;     // + output
constexpr int IDC_OUTPUT_ROUTING_DOWN = 0x1900;   // + output
constexpr int IDC_OUTPUT_ROUTING_NUMBER = 0x1910; // + output
constexpr int IDC_OUTPUT_ROUTING_LINK = 0x1930;
constexpr int IDM_OUTPUT_ROUTING_RESET = 0x1981;

constexpr int OUTPUT_ROUTING_MAX_OUTPUTS = 8;

struct OutputRoutingRecord
{
    int id;
    int outputCount;
    HBITMAP background;
    HBITMAP otherBackground; // painted while the outputs are paired
    HWND downButtons[OUTPUT_ROUTING_MAX_OUTPUTS];
    HWND upButtons[OUTPUT_ROUTING_MAX_OUTPUTS];
    HWND numberLabels[OUTPUT_ROUTING_MAX_OUTPUTS];
    HWND linkToggle;
    int linked;
    int* channelMap; // outputCount entries, 0-based channels; not owned
};

HWND CreateOutputRoutingWindow(HINSTANCE instance, HWND owner, int id, int x, int y, int linkX,
                               int linkY, int outputCount, LPCWSTR otherBackgroundName,
                               LPCWSTR backgroundName, LPCWSTR furtherName1, LPCWSTR furtherName2,
                               int* channelMap);
void PaintOutputRouting(HDC hdc, const RECT& clientRect, const OutputRoutingRecord& record);
