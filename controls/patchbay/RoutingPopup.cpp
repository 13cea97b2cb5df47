/*
 * Creates the routing popup, fills the record that its window procedure works on and carries out
 * its two extra commands. Mouse, paint and port toggles go through the shared PatchPopupProc; what
 * that leaves over reaches OnCommand. Both commands change the records through the model first,
 * then notify the owner, then show the popup afresh.
 */
#include "controls/patchbay/RoutingPopup.h"

#include "controls/Controls.h"

namespace {

constexpr int PATCH_ORIGIN_X = 41;
constexpr int PATCH_ORIGIN_Y = 52;
constexpr int TOGGLE_Y = 37;
// The last two share a place: toggle 1 is hidden, so toggle 2 can stand there.
constexpr int TOGGLE_X[PATCH_PORT_TOGGLES] = {89, 176, 176};
constexpr int HIDDEN_TOGGLE = 1; // MMEDOLBY has no jacks

// Mouse coordinates are unsigned, so a captured pointer at -5 reads as 65531 and falls outside.
const PatchTrackingArea g_tracking = {false, RECT{41, 41, 309, 449}};

// Cables that IDC_VRLO_FIXED_LINKS takes out and puts back, into MME
// target jacks 0 and 1. Two of them start at a port that the patch-bay
// does not have; the model writes no record for those.
struct FixedLink
{
    int sourcePort;
    int sourceJack;
    int targetJack;
};
constexpr int MME_PORT = 0;
// One past the last port, so Record returns null and the edit changes no cable.
constexpr int UNKNOWN_PORT = PATCH_PORTS;
constexpr FixedLink FIXED_LINKS[] = {
    {MME_PORT, 2, 0}, {MME_PORT, 3, 1}, {UNKNOWN_PORT, 0, 0}, {UNKNOWN_PORT, 1, 1}};

// Hiding and showing makes Windows paint the whole popup again, now from the changed records.
void ShowAgain(HWND popup)
{
    ShowWindow(popup, SW_HIDE);
    ShowWindow(popup, SW_SHOW);
}

void Reset(HWND popup, VrloAdvanceRecord& record)
{
    // Anything but OK, a failed message box included, leaves the routing as it is.
    if (MessageBoxW(nullptr, L"Are you sure ?", L"Reset Virelo settings", MB_OKCANCEL) != IDOK) {
        return;
    }
    record.patchBay->ClearAll();
    NotifyPatchPopupOwner(popup, record);
    ShowAgain(popup);
}

// Works from the flag, not from the cables present. Removing takes out whatever cable starts at
// MME jacks 2 and 3, wherever it ends; adding replaces it with one to target jack 0 or 1.
void ToggleFixedLinks(HWND popup, VrloAdvanceRecord& record)
{
    for (const FixedLink& link : FIXED_LINKS) {
        if (record.fixedLinksAdd) {
            record.patchBay->Connect(MME_PORT, PATCH_SIDE_TARGET, link.targetJack, link.sourcePort,
                                     link.sourceJack);
        } else {
            record.patchBay->Disconnect(link.sourcePort, link.sourceJack);
        }
    }
    record.fixedLinksAdd = !record.fixedLinksAdd;
    NotifyPatchPopupOwner(popup, record);
    ShowAgain(popup);
}

void OnCommand(HWND popup, VrloAdvanceRecord& record, WPARAM wParam)
{
    // Both commands use the model without a check of their own.
    if (!record.patchBay) {
        return;
    }
    switch (LOWORD(wParam)) {
    case IDM_VRLO_RESET: Reset(popup, record); break;
    case IDC_VRLO_FIXED_LINKS: ToggleFixedLinks(popup, record); break;
    default: break;
    }
}

} // namespace

// Returns the popup still hidden, or null on failure. The bitmaps come first because the window is
// sized from the background.
HWND CreateVrloAdvanceWindow(HINSTANCE instance, HWND owner, int id, int x, int y,
                             int targetJackCount, int sourceJackCount, LPCWSTR backgroundName,
                             LPCWSTR litJackName, LPCWSTR jackName, PatchLink* links)
{
    HBITMAP background = LoadBitmapCached(instance, backgroundName);
    HBITMAP litJack = LoadBitmapCached(instance, litJackName);
    HBITMAP jack = LoadBitmapCached(instance, jackName);

    const SIZE size = MenuPopupSize(background);
    HMENU menu = CreateMenu();
    AppendMenuW(menu, MF_STRING, IDM_VRLO_RESET, L"Reset");
    HWND popup =
        CreateWindowExW(0, L"Tav_VrloAdvanceClass", L"Virelo", WS_POPUPWINDOW | WS_DLGFRAME, x, y,
                        size.cx, size.cy, owner, menu, instance, nullptr);
    if (!popup) {
        // A menu belongs to a window only once that window exists; until then it must be destroyed
        // here.
        DestroyMenu(menu);
        return nullptr;
    }
    // WM_CREATE has attached the record by the time CreateWindowExW returns.
    VrloAdvanceRecord* r = ControlRecord<VrloAdvanceRecord>(popup);
    r->id = id;
    r->litJackBitmap = litJack;
    r->jackBitmap = jack;
    r->background = background;
    // If this yields null the popup still opens, but shows only its background and ignores the
    // mouse.
    r->patchBay =
        new (std::nothrow) CPatchBay(popup, targetJackCount, sourceJackCount, PATCH_ORIGIN_X,
                                     PATCH_ORIGIN_Y, litJack, jack, links);
    for (int i = 0; i < PATCH_PORT_TOGGLES; ++i) {
        r->portToggles[i] = CreateTogle(instance, popup, IDC_VRLO_PORT_MUTE + i, TOGGLE_X[i],
                                        TOGGLE_Y, L"VR_BTN_F", L"VR_BTN_N");
    }
    // Created all the same, so that index i in portToggles stays the toggle of port i.
    ShowWindow(r->portToggles[HIDDEN_TOGGLE], SW_HIDE);
    return popup;
}

// PatchPopupProc needs a function taking exactly this record type, which PaintPatchPopup does not.
void PaintVrloAdvance(HDC hdc, const RECT& clientRect, const VrloAdvanceRecord& record)
{
    PaintPatchPopup(hdc, clientRect, record);
}

void RefreshVrloAdvanceWindow(HWND popup)
{
    RepaintPatchPopup(popup);
}

LRESULT CALLBACK VrloAdvanceWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return PatchPopupProc<VrloAdvanceRecord, PaintVrloAdvance, OnCommand>(window, message, wParam,
                                                                          lParam, g_tracking);
}
