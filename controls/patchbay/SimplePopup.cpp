/*
 * Creates the popup with the simple jack layout and connects it to the shared window procedure.
 * The window is sized from its background picture and placed from the owner's screen rectangle,
 * then its record gets the bitmaps, the model and the toggles. From there on input and painting
 * follow the shared popup code.
 */
#include "controls/patchbay/SimplePopup.h"

#include "controls/Controls.h"

namespace {

constexpr int PATCH_ORIGIN_X = 28;
constexpr int PATCH_ORIGIN_Y = 53;
constexpr int TOGGLE_X = 110;
// Puts the three toggles at x = 110, 197 and 284.
constexpr int TOGGLE_PITCH = 87;
constexpr int TOGGLE_Y = 51;

// With everywhere set, the rectangle has no say in the test.
const PatchTrackingArea g_tracking = {true, RECT{}};

// No menu, no Reset and no fixed links.
void NoFurtherCommands(HWND, VrloRecord&, WPARAM) {}

} // namespace

HWND CreateVrloWindow(HINSTANCE instance, HWND owner, int id, int n, LPCWSTR backgroundName,
                      LPCWSTR litJackName, LPCWSTR jackName, PatchLink* links)
{
    HBITMAP background = LoadBitmapCached(instance, backgroundName);
    HBITMAP litJack = LoadBitmapCached(instance, litJackName);
    HBITMAP jack = LoadBitmapCached(instance, jackName);

    RECT ownerRect{};
    GetWindowRect(owner, &ownerRect);
    const SIZE picture = BitmapSize(background);
    const int width = picture.cx + 2 * GetSystemMetrics(SM_CXBORDER) + GetSystemMetrics(SM_CXFRAME);
    // Caption height is included but no menu height, as this window has no menu.
    const int height = picture.cy + 2 * GetSystemMetrics(SM_CYBORDER) +
                       GetSystemMetrics(SM_CYFRAME) + GetSystemMetrics(SM_CYCAPTION);
    HWND popup = CreateWindowExW(
        0, L"Tav_VrloClass", L"Virelo(R)-3.0", WS_POPUPWINDOW | WS_DLGFRAME,
        (ownerRect.left + ownerRect.right) / 3, (ownerRect.top + ownerRect.bottom) / 3, width,
        height, owner, nullptr, instance, nullptr);
    if (!popup) {
        return nullptr;
    }
    VrloRecord* r = ControlRecord<VrloRecord>(popup);
    r->id = id;
    r->litJackBitmap = litJack;
    r->jackBitmap = jack;
    r->background = background;
    // Works on the caller's records through links; a failed allocation leaves null, which the
    // shared handlers check for.
    r->patchBay = new (std::nothrow)
        CPatchBaySimple(popup, n, PATCH_ORIGIN_X, PATCH_ORIGIN_Y, litJack, jack, links);
    for (int i = 0; i < PATCH_PORT_TOGGLES; ++i) {
        // The identifiers run on from IDC_VRLO_PORT_MUTE, because the command handler gets the
        // port back by subtracting it.
        r->portToggles[i] =
            CreateTogle(instance, popup, IDC_VRLO_PORT_MUTE + i, TOGGLE_X + TOGGLE_PITCH * i,
                        TOGGLE_Y, L"VRLOMUTE_F", L"VRLOMUTE");
    }
    return popup;
}

void PaintVrlo(HDC hdc, const RECT& clientRect, const VrloRecord& record)
{
    PaintPatchPopup(hdc, clientRect, record);
}

// Commands other than the port toggles end in NoFurtherCommands and count as handled.
LRESULT CALLBACK VrloWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return PatchPopupProc<VrloRecord, PaintVrlo, NoFurtherCommands>(window, message, wParam, lParam,
                                                                    g_tracking);
}
