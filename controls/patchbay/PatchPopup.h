// What the routing popup and the simple popup share: their record's common
// part, the mouse, paint and port-toggle handling over the patch-bay model,
// and the notification to the owner.
#pragma once

#include "controls/ControlDrawing.h"
#include "controls/ControlWindow.h"
#include "controls/patchbay/PatchBay.h"

#include <windows.h>

constexpr int IDC_VRLO = 0xD00;
constexpr int IDC_VRLO_PORT_MUTE = 0x1880; // + port 0, 1, 2
constexpr int IDC_VRLO_FIXED_LINKS = 0x1884;
constexpr int IDM_VRLO_RESET = 0x1980;

constexpr int PATCH_PORT_TOGGLES = 3;

struct PatchPopupRecord
{
    int id;
    HBITMAP litJackBitmap;
    HBITMAP jackBitmap;
    HBITMAP background;
    CPatchBay* patchBay; // owned
    HWND portToggles[PATCH_PORT_TOGGLES];
};

// The area in which a pointer move with a button or key held moves the
// rubber band; the simple popup tracks everywhere.
struct PatchTrackingArea
{
    bool everywhere;
    RECT inclusive; // left <= x <= right, top <= y <= bottom
};

// A popup with caption and menu bar around a picture, with room to spare.
SIZE MenuPopupSize(HBITMAP picture);

// Handles the mouse, the port toggles and the close box as both popups
// do; false for any other message, which the caller handles or leaves to
// DefWindowProcW.
bool HandlePatchPopupMessage(HWND popup, PatchPopupRecord& record, UINT message, WPARAM wParam,
                             LPARAM lParam, const PatchTrackingArea& tracking);
void PaintPatchPopup(HDC hdc, const RECT& client, const PatchPopupRecord& record);
void NotifyPatchPopupOwner(HWND popup, const PatchPopupRecord& record);
// The toggles show the port mutes of the records.
void ShowPortMutes(const PatchPopupRecord& record);
// The model's records, then every paint of them, from what they hold now.
void RepaintPatchPopup(HWND popup);
void DestroyPatchModel(PatchPopupRecord& record);

// The window procedure of both popups: `Paint` paints a record, `Command`
// acts on the commands other than the port toggles.
template <class Record, void (*Paint)(HDC, const RECT&, const Record&),
          void (*Command)(HWND, Record&, WPARAM)>
LRESULT PatchPopupProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                       const PatchTrackingArea& tracking)
{
    if (message == WM_CREATE) {
        return AttachControlRecord<Record>(window);
    }
    Record* r = ControlRecord<Record>(window);
    if (!r) {
        return DefWindowProcW(window, message, wParam, lParam);
    }
    switch (message) {
    case WM_DESTROY:
        DestroyPatchModel(*r);
        DetachControlRecord<Record>(window);
        return 0;
    case WM_PAINT: {
        CPaintScope paint(window);
        RECT client{};
        GetClientRect(window, &client);
        Paint(paint.Dc(), client, *r);
        return 0;
    }
    case WM_ERASEBKGND: return 0;
    case WM_GETDLGCODE: return DLGC_WANTALLKEYS;
    default: break;
    }
    if (HandlePatchPopupMessage(window, *r, message, wParam, lParam, tracking)) {
        return 0;
    }
    if (message == WM_COMMAND) {
        Command(window, *r, wParam);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}
