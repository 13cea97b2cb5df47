/*
 * Turns window messages into calls on the patch-bay model and tells the owner about the outcome. A
 * press may start a drag and capture the mouse, moves stretch the rubber band, and a release or a
 * lost capture drops the cable. Port mutes live in the records themselves, so painting reads them
 * back and sets the toggles to match. Handlers that take the record by reference rely on
 * HandlePatchPopupMessage having checked that a model exists.
 */
#include "controls/patchbay/PatchPopup.h"

#include "controls/ControlDrawing.h"

namespace {

// A release that no jack can be under: the drag ends as a drop off every jack.
constexpr int OFF_EVERY_JACK = -1;

// Mouse coordinates as Windows packs them, taken as unsigned 16-bit values.
int MouseX(LPARAM lParam)
{
    return LOWORD(lParam);
}

int MouseY(LPARAM lParam)
{
    return HIWORD(lParam);
}

bool InTrackingArea(const PatchTrackingArea& area, int x, int y)
{
    const RECT& r = area.inclusive;
    return area.everywhere || (r.left <= x && x <= r.right && r.top <= y && y <= r.bottom);
}

// A port's mute is kept in the record of its jack 0. Any nonzero value turns into 0, and 0 into 1.
void TogglePortMute(HWND popup, PatchPopupRecord& record, int port)
{
    PatchLink* first = record.patchBay->Links().Record(port, 0);
    if (!first) {
        return;
    }
    first->portMute = first->portMute == 0 ? 1 : 0;
    SendSetCheck(record.portToggles[port], first->portMute == 1);
    NotifyPatchPopupOwner(popup, record);
}

void OnPress(HWND popup, PatchPopupRecord& record, LPARAM lParam)
{
    record.patchBay->OnButtonDown(MouseX(lParam), MouseY(lParam));
    // A release outside the popup must still end the drag whose press
    // already took a cable up, or the driver keeps routing a cable the
    // popup shows as gone.
    if (record.patchBay->IsDragging()) {
        SetCapture(popup);
    }
}

void OnRelease(HWND popup, PatchPopupRecord& record, LPARAM lParam)
{
    // The drop comes before ReleaseCapture, which sends WM_CAPTURECHANGED at once. OnCaptureLost
    // then finds no drag left; in the other order it would drop the cable off every jack first.
    record.patchBay->OnButtonUp(MouseX(lParam), MouseY(lParam));
    if (GetCapture() == popup) {
        ReleaseCapture();
    }
    NotifyPatchPopupOwner(popup, record);
}

void OnCaptureLost(HWND popup, PatchPopupRecord& record)
{
    // Also reached from the popup's own ReleaseCapture, when there is nothing left to end.
    if (!record.patchBay->IsDragging()) {
        return;
    }
    record.patchBay->OnButtonUp(OFF_EVERY_JACK, OFF_EVERY_JACK);
    NotifyPatchPopupOwner(popup, record);
}

} // namespace

SIZE MenuPopupSize(HBITMAP picture)
{
    constexpr int slack = 15;
    const SIZE size = BitmapSize(picture);
    return SIZE{size.cx + 2 * GetSystemMetrics(SM_CXBORDER) + GetSystemMetrics(SM_CXFRAME) + slack,
                size.cy + 2 * GetSystemMetrics(SM_CYBORDER) + GetSystemMetrics(SM_CYFRAME) +
                    GetSystemMetrics(SM_CYCAPTION) + GetSystemMetrics(SM_CYMENU) + slack};
}

bool HandlePatchPopupMessage(HWND popup, PatchPopupRecord& record, UINT message, WPARAM wParam,
                             LPARAM lParam, const PatchTrackingArea& tracking)
{
    // Null when the allocation failed or the model has been destroyed; mouse messages are then
    // still swallowed.
    CPatchBay* model = record.patchBay;
    switch (message) {
    case WM_LBUTTONDOWN:
        if (model) {
            OnPress(popup, record, lParam);
        }
        return true;
    case WM_MOUSEMOVE:
        // wParam carries the button and modifier key flags, so 0 means a plain move with nothing
        // held.
        if (wParam != 0 && model && InTrackingArea(tracking, MouseX(lParam), MouseY(lParam))) {
            model->TrackRubberBand(MouseX(lParam), MouseY(lParam));
        }
        return true;
    case WM_LBUTTONUP:
        if (model) {
            OnRelease(popup, record, lParam);
        }
        return true;
    case WM_CAPTURECHANGED:
        if (model) {
            OnCaptureLost(popup, record);
        }
        return true;
    case WM_COMMAND: {
        // 0x1881 gives port 1, while IDC_VRLO_FIXED_LINKS (0x1884) gives 4, fails the range test
        // and goes on to the popup's own Command.
        const int port = LOWORD(wParam) - IDC_VRLO_PORT_MUTE;
        if (model && port >= 0 && port < PATCH_PORT_TOGGLES) {
            TogglePortMute(popup, record, port);
            return true;
        }
        return false;
    }
    // Windows uses the low four bits of wParam internally, hence the mask. Answering true keeps
    // DefWindowProcW from closing the window, which would destroy the model with it.
    case WM_SYSCOMMAND:
        // The close box only hides the popup; the panel shows it again.
        if ((wParam & 0xFFF0) == SC_CLOSE) {
            ShowWindow(popup, SW_HIDE);
            return true;
        }
        return false;
    default: return false;
    }
}

// Composes everything off screen and copies it once, so no half-drawn state shows. The order is
// the stacking order: background, jacks, cables, rubber band.
void PaintPatchPopup(HDC hdc, const RECT& client, const PatchPopupRecord& record)
{
    {
        CMemoryCanvas canvas(hdc, client.right, client.bottom);
        DrawBitmap(canvas.Dc(), 0, 0, client.right, client.bottom, record.background);
        if (CPatchBay* model = record.patchBay) {
            model->DrawAllJacks(canvas.Dc());
            model->DrawCables(canvas.Dc());
            if (model->ShowsRubberBand()) {
                model->DrawRubberBand(canvas.Dc());
            }
        }
        canvas.CopyTo(hdc);
    }
    // Setting the toggles on every paint lets a repaint alone bring them in line after the records
    // were rewritten elsewhere.
    ShowPortMutes(record);
}

void ShowPortMutes(const PatchPopupRecord& record)
{
    if (!record.patchBay) {
        return;
    }
    for (int i = 0; i < PATCH_PORT_TOGGLES; ++i) {
        const PatchLink* first = record.patchBay->Links().Record(i, 0);
        if (first && record.portToggles[i]) {
            SendSetCheck(record.portToggles[i], first->portMute == 1);
        }
    }
}

void NotifyPatchPopupOwner(HWND popup, const PatchPopupRecord& record)
{
    // Posted, not sent, so the owner reacts after the current handler has finished. For a popup
    // window GetParent returns the owner.
    PostMessageW(GetParent(popup), WM_COMMAND, MAKEWPARAM(record.id, 0),
                 reinterpret_cast<LPARAM>(popup));
}

void RepaintPatchPopup(HWND popup)
{
    InvalidateRect(popup, nullptr, TRUE);
}

void DestroyPatchModel(PatchPopupRecord& record)
{
    delete record.patchBay;
    // Messages that still arrive find null and leave the model alone.
    record.patchBay = nullptr;
}
