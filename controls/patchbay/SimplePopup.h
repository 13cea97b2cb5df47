// The simple routing popup ("Tav_VrloClass"): the patch-bay of one jack
// count n without menu, the port toggles above its three columns. Carried
// with the kit; the panel creates none.
#pragma once

#include "controls/patchbay/PatchPopup.h"

#include <windows.h>

struct VrloRecord : PatchPopupRecord
{
};

HWND CreateVrloWindow(HINSTANCE instance, HWND owner, int id, int n, LPCWSTR backgroundName,
                      LPCWSTR litJackName, LPCWSTR jackName, PatchLink* links);
void PaintVrlo(HDC hdc, const RECT& clientRect, const VrloRecord& record);
