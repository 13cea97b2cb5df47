// Knob: a face with a pointer bitmap on a circle; the angle runs from -2.3
// to 2.3 radians, 0 pointing straight up.
#include "controls/Controls.h"

#include "controls/ControlDrawing.h"
#include "controls/ControlWindow.h"

#include <cmath>

namespace {

// KNOB_SPAN must stay KNOB_UPPER - KNOB_LOWER. The conversions use the span and the lower limit,
// while ChangeAngle clamps to the limits kept in the record.
constexpr float KNOB_UPPER = 2.3f;
constexpr float KNOB_LOWER = -2.3f;
constexpr float KNOB_SPAN = 4.6f;

struct KnobRecord
{
    float upper;
    float lower;
    float angle;
    // Pointer row at the last press or drag move; the next move is measured from it.
    int lastY;
    int focused;
    int position;
    int range;
    int radius;
    HBITMAP pointerFocused;
    HBITMAP pointer;
    HBITMAP face;
};

// A knob without a range has one position, 0, at the lower limit.
int KnobPositionFromAngle(const KnobRecord& r)
{
    if (r.range == 0) {
        return 0;
    }
    // Maps the angle's share of the span onto 0 to range and cuts off the fraction. With range
    // 100, angle 0 gives 2.3 / 4.6 * 100 = 50.
    return static_cast<int>((r.angle - KNOB_LOWER) / KNOB_SPAN * static_cast<float>(r.range));
}

float KnobAngleFromPosition(const KnobRecord& r)
{
    if (r.range == 0) {
        return KNOB_LOWER;
    }
    // The reverse mapping: position 25 of 100 gives 0.25 * 4.6 - 2.3 = -1.15. A position outside 0
    // to range gives an angle past the limits, which stays until ChangeAngle clamps it.
    return static_cast<float>(r.position) / static_cast<float>(r.range) * KNOB_SPAN + KNOB_LOWER;
}

// Shared path for drag, keys and wheel. The angle is clamped before the position is derived, so
// the posted position stays within the range. It does not invalidate the window; the pointer moves
// at the next paint, such as the one SBM_SETPOS requests.
void ChangeAngle(HWND window, KnobRecord& r, float delta, WORD code)
{
    r.angle += delta;
    if (r.angle < r.lower) {
        r.angle = r.lower;
    }
    if (r.angle > r.upper) {
        r.angle = r.upper;
    }
    r.position = KnobPositionFromAngle(r);
    PostToParent(window, WM_HSCROLL, MAKEWPARAM(code, r.position), ShortHandle(window));
}

float WheelTurn()
{
    // One wheel step is 0.1 radian, so 46 steps of size 1 cross the whole span.
    return static_cast<float>(g_WheelStep) * 0.1f;
}

void PaintKnob(HWND window, const KnobRecord& r)
{
    CPaintScope paint(window);
    const SIZE face = BitmapSize(r.face);
    CMemoryCanvas canvas(paint.Dc(), face.cx, face.cy);
    DrawBitmap(canvas.Dc(), 0, 0, face.cx, face.cy, r.face);
    HBITMAP pointer = r.focused ? r.pointerFocused : r.pointer;
    const SIZE size = BitmapSize(pointer);
    const int cx = face.cx / 2;
    const int cy = face.cy / 2;
    const auto radius = static_cast<float>(r.radius);
    // Sine gives the sideways part and cosine the upward part, subtracted because rows grow
    // downwards. For a 60 by 60 face, radius 20 and angle 0, the pointer's centre is at (30, 10),
    // and an 8 by 8 pointer is drawn from (26, 6).
    const int x = std::abs(cx + static_cast<int>(std::sin(r.angle) * radius)) - size.cx / 2;
    const int y = std::abs(cy - static_cast<int>(std::cos(r.angle) * radius)) - size.cy / 2;
    DrawBitmap(canvas.Dc(), x, y, size.cx, size.cy, pointer);
    canvas.CopyTo(paint.Dc());
}

} // namespace

HWND CreateKnob(HINSTANCE instance, HWND parent, int id, int x, int y, int range, int radius,
                LPCWSTR faceName, LPCWSTR pointerFocusedName, LPCWSTR pointerName)
{
    HBITMAP face = LoadBitmapCached(instance, faceName);
    HBITMAP pointerFocused = LoadBitmapCached(instance, pointerFocusedName);
    HBITMAP pointer = LoadBitmapCached(instance, pointerName);
    const SIZE size = BitmapSize(face);
    HWND window =
        CreateControlWindow(instance, parent, id, L"Tav_KnobClass", x, y, size.cx, size.cy);
    if (KnobRecord* r = window ? ControlRecord<KnobRecord>(window) : nullptr) {
        r->upper = KNOB_UPPER;
        r->lower = KNOB_LOWER;
        // The lowest angle matches position 0, so the two fields agree from the start.
        r->angle = KNOB_LOWER;
        r->position = 0;
        r->range = range;
        r->radius = radius;
        r->pointerFocused = pointerFocused;
        r->pointer = pointer;
        r->face = face;
    }
    return FinishControl(window, nullptr);
}

LRESULT CALLBACK KnobWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_CREATE) {
        return AttachControlRecord<KnobRecord>(window);
    }
    KnobRecord* r = ControlRecord<KnobRecord>(window);
    if (!r) {
        return DefWindowProcW(window, message, wParam, lParam);
    }

    switch (message) {
    case WM_DESTROY: DetachControlRecord<KnobRecord>(window); return 0;
    case WM_ERASEBKGND: return 0;
    case WM_PAINT: PaintKnob(window, *r); return 0;
    case WM_GETDLGCODE: return DLGC_WANTALLKEYS;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        r->focused = message == WM_SETFOCUS ? 1 : 0;
        InvalidateRect(window, nullptr, FALSE);
        return 0;
    case SBM_SETPOS:
        r->position = static_cast<int>(wParam);
        r->angle = KnobAngleFromPosition(*r);
        InvalidateRect(window, nullptr, FALSE);
        return 0;
    // Returns the stored position, not one derived again from the angle, so a value set with
    // SBM_SETPOS comes back without rounding loss.
    case SBM_GETPOS: return r->position;
    case WM_MOUSEMOVE:
        if (wParam != 0) {
            const int y = SignedHigh(lParam);
            // Moving up lowers y, and the minus sign turns that into a clockwise turn. Ten rows up
            // add 0.5 radian, and the full span takes 92 rows.
            const float delta = -static_cast<float>(y - r->lastY) * 0.05f;
            // Updated even when the angle sits at a limit, so reversing the drag turns the knob
            // back at once.
            r->lastY = y;
            ChangeAngle(window, *r, delta, SB_THUMBTRACK);
        } else if (ParentIsForeground(window)) {
            SetFocus(window);
        }
        return 0;
    case WM_LBUTTONDOWN:
        // Capture lets the drag go on outside the small window. Storing the row on press keeps the
        // first move from jumping by the distance to an old lastY.
        SetCapture(window);
        r->lastY = SignedHigh(lParam);
        return 0;
    case WM_LBUTTONUP: ReleaseCapture(); return 0;
    case WM_KEYDOWN: {
        // Other keys turn by 0 but still post the current position.
        const float turn = wParam == VK_UP ? WheelTurn() : wParam == VK_DOWN ? -WheelTurn() : 0.0f;
        ChangeAngle(window, *r, turn, SB_THUMBPOSITION);
        return 0;
    }
    case WM_MOUSEWHEEL:
        ChangeAngle(window, *r, GET_WHEEL_DELTA_WPARAM(wParam) > 0 ? WheelTurn() : -WheelTurn(),
                    SB_THUMBPOSITION);
        return 0;
    case WM_LBUTTONDBLCLK: PostToParent(window, WM_LBUTTONDBLCLK, 0, ShortHandle(window)); return 0;
    default: return DefWindowProcW(window, message, wParam, lParam);
    }
}
