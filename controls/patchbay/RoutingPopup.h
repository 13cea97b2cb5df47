// The routing popup ("Tav_VrloAdvanceClass"): the patch-bay over its
// background picture, a mute toggle above the MME and ASIO columns and the
// one-item menu "Reset". It edits the panel's routing records in place and
// posts WM_COMMAND (IDC_VRLO) to its owner after every change.
#pragma once

#include "controls/patchbay/PatchPopup.h"

#include <windows.h>

struct VrloAdvanceRecord : PatchPopupRecord
{
    int fixedLinksAdd; // what the next IDC_VRLO_FIXED_LINKS does: 0 removes
};

HWND CreateVrloAdvanceWindow(HINSTANCE instance, HWND owner, int id, int x, int y,
                             int targetJackCount, int sourceJackCount, LPCWSTR backgroundName,
                             LPCWSTR litJackName, LPCWSTR jackName, PatchLink* links);
void PaintVrloAdvance(HDC hdc, const RECT& clientRect, const VrloAdvanceRecord& record);

// For whoever rewrites the routing records under an open popup (factory
// values, a preset, a cleared routing): the popup is painted again from the
// records, its cables and port mutes included.
void RefreshVrloAdvanceWindow(HWND popup);
