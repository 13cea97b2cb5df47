// Rotary control: a marker on an arc of 270 degrees that starts at 225
// degrees (lower left), following the pointer around the centre.
#include "controls/Controls.h"

#include "controls/ControlDrawing.h"
#include "controls/ControlWindow.h"

#include <cmath>

namespace {

constexpr double PI = 3.14159265358979323846;

struct RoundVSRecord
{
    // Whole degrees travelled from startAngle, 0 to sweep; written by tracking.
    int arcPosition;
    int position;
    int maximum;
    int minimum;
    int enabled;
    int radius;
    int markerArm;
    int startAngle;
    int sweep;
    HBITMAP background;
    bool ownsBackground;
    HBITMAP face;
    int centreX;
    int centreY;
    int lastMarkerX;
    int lastMarkerY;
    unsigned char dragging;
    // Set when a drag changes the arc, cleared at release; decides whether a final position is
    // reported.
    unsigned char moved;
};

double Degrees(double radians)
{
    return radians * 180.0 / PI;
}

double Radians(int degrees)
{
    return degrees * PI / 180.0;
}

// The pointer's angle, clockwise from straight up, in 0..360.
double PointerAngle(const RoundVSRecord& r, int x, int y)
{
    const int dx = x - r.centreX;
    const int dy = y - r.centreY;
    // Directly above or below the centre the quotient would divide by zero. The centre itself
    // counts as straight down, 180.
    if (dx == 0) {
        return dy < 0 ? 0.0 : 180.0;
    }
    // Rows grow downwards, hence -dy. A pointer 10 right and 10 up gives atan(1) = 45 degrees, so
    // the angle is 45.
    double angle = 90.0 - Degrees(std::atan(static_cast<double>(-dy) / dx));
    // The arctangent cannot tell opposite directions apart, so the left half is turned by 180. A
    // pointer 10 left and 10 down gives 90 - 45 + 180 = 225, the start of the arc.
    if (dx < 0) {
        angle += 180.0;
    }
    return angle;
}

// Turns the pointer into degrees from the start of the arc, then into a position. Straight up is 0
// - 225 = -225, wrapped to 135; with a range of 0 to 100 that is 100 * 135 / 270 = 50. The result
// tells whether the arc degree changed, not the position, so neighbouring degrees may report the
// same position.
bool RoundVSTrack(RoundVSRecord& r, int x, int y)
{
    double angle = PointerAngle(r, x, y) - r.startAngle;
    while (angle < 0.0) {
        angle += 360.0;
    }
    while (angle >= 360.0) {
        angle -= 360.0;
    }
    const int previous = r.arcPosition;
    const int arc = static_cast<int>(angle);
    // Degrees 271 to 359 lie in the gap at the bottom. There the last arc position is kept, so the
    // marker does not jump between the two ends.
    if (arc <= r.sweep) {
        r.arcPosition = arc;
    }
    r.position = (r.maximum - r.minimum) * r.arcPosition / r.sweep + r.minimum;
    return r.arcPosition != previous;
}

// Works from position and not from arcPosition, so the marker also follows SBM_SETPOS, the keys
// and the wheel. With a range of 0 to 100, position 50 gives 271 * 50 / 101 = 134, and 134 + 225 =
// 359, almost straight up.
int MarkerAngle(const RoundVSRecord& r)
{
    // An empty range (maximum one below minimum) keeps the marker at the start.
    const int span = r.maximum - r.minimum + 1;
    if (span == 0) {
        return r.startAngle;
    }
    return (271 * (r.position - r.minimum) / span + r.startAngle) % 360;
}

void DrawLine(HDC dc, int x0, int y0, int x1, int y1)
{
    MoveToEx(dc, x0, y0, nullptr);
    LineTo(dc, x1, y1);
}

// Serves both WM_PAINT and Redraw. The picture fills the client area first, which wipes out the
// previous marker.
void PaintRoundVS(HWND window, HDC dc, RoundVSRecord& r)
{
    const SIZE client = ClientSize(window);
    DrawBitmap(dc, 0, 0, client.cx, client.cy, r.enabled ? r.face : r.background);
    // The angle runs clockwise from straight up, so the sine gives the column and the cosine,
    // subtracted, the row. At 90 degrees the marker sits radius pixels to the right of the centre.
    const double a = Radians(MarkerAngle(r));
    const int x = r.centreX + static_cast<int>(std::sin(a) * r.radius);
    const int y = r.centreY - static_cast<int>(std::cos(a) * r.radius);
    r.lastMarkerX = x;
    r.lastMarkerY = y;
    HGDIOBJ previous = SelectObject(dc, GetStockObject(BLACK_PEN));
    // LineTo leaves out its end pixel, so an arm of 2 covers the marker's centre and one pixel
    // beyond it.
    DrawLine(dc, x, y, x + r.markerArm, y);
    DrawLine(dc, x, y, x - r.markerArm, y);
    DrawLine(dc, x, y, x, y + r.markerArm);
    DrawLine(dc, x, y, x, y - r.markerArm);
    SelectObject(dc, previous);
}

void Redraw(HWND window, RoundVSRecord& r)
{
    CWindowDc dc(window);
    PaintRoundVS(window, dc.Dc(), r);
}

// The position travels in the high word, which holds 16 bits; the scroll code is in the low word.
void PostScroll(HWND window, WORD code, int position)
{
    PostToParent(window, WM_VSCROLL, MAKEWPARAM(code, position), reinterpret_cast<LPARAM>(window));
}

void Track(HWND window, RoundVSRecord& r, LPARAM lParam)
{
    // The coordinates are read as signed because a captured pointer can be left of or above the
    // window.
    if (RoundVSTrack(r, SignedLow(lParam), SignedHigh(lParam))) {
        r.moved = 1;
        PostScroll(window, SB_THUMBTRACK, r.position);
        Redraw(window, r);
    }
}

// The position stops at the ends of the range, but the parent is told even when it did not change.
void Step(HWND window, RoundVSRecord& r, int step)
{
    r.position = Clamp(r.position + step, r.minimum, r.maximum);
    PostScroll(window, SB_THUMBPOSITION, r.position);
    Redraw(window, r);
}

void OnButtonDown(HWND window, RoundVSRecord& r, LPARAM lParam)
{
    if (!r.enabled || r.dragging) {
        return;
    }
    r.dragging = 1;
    // Capture keeps the moves and the release coming here when the pointer leaves the window.
    SetCapture(window);
    SetFocus(window);
    // The press itself already moves the marker to the pointer, without waiting for a move.
    Track(window, r, lParam);
    Redraw(window, r);
}

// Takes in the release point first, so the parent gets any last SB_THUMBTRACK before the closing
// SB_THUMBPOSITION. A drag that never changed the arc sends neither.
void OnButtonUp(HWND window, RoundVSRecord& r, LPARAM lParam)
{
    if (!r.enabled || !r.dragging) {
        return;
    }
    r.dragging = 0;
    ReleaseCapture();
    Track(window, r, lParam);
    if (r.moved) {
        r.moved = 0;
        PostScroll(window, SB_THUMBPOSITION, r.position);
    }
    Redraw(window, r);
}

} // namespace

// The window takes the size of the background. The three unnamed integers are ignored.
HWND CreateRoundVS(HINSTANCE instance, HWND parent, int id, int x, int y, int cutWidth,
                   int cutHeight, int minimum, int maximum, int, int, int, LPCWSTR faceName,
                   LPCWSTR backgroundName)
{
    HBITMAP face = LoadBitmapCached(instance, faceName);
    const ControlBackground background =
        LoadControlBackground(instance, parent, backgroundName, x, y, cutWidth, cutHeight);
    const SIZE size = BitmapSize(background.bitmap);
    HWND window =
        CreateControlWindow(instance, parent, id, L"Tav_RoundVSClass", x, y, size.cx, size.cy);
    if (RoundVSRecord* r = window ? ControlRecord<RoundVSRecord>(window) : nullptr) {
        const SIZE client = ClientSize(window);
        r->arcPosition = 0;
        r->position = minimum;
        r->maximum = maximum;
        r->minimum = minimum;
        // Until BM_SETCHECK sends 1, the background is shown in place of the face and presses are
        // ignored.
        r->enabled = 0;
        // Half the shorter side less a margin, which leaves room for the marker's arms: a 40 by 50
        // window gives 17.
        r->radius = (size.cx < size.cy ? size.cx : size.cy) / 2 - 3;
        r->markerArm = 2;
        r->startAngle = 225;
        r->sweep = 270;
        r->background = background.bitmap;
        r->ownsBackground = background.owned;
        r->face = face;
        r->centreX = client.cx / 2;
        r->centreY = client.cy / 2;
    }
    return FinishControl(window, background.owned ? background.bitmap : nullptr);
}

LRESULT CALLBACK RoundVSWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_CREATE) {
        return AttachControlRecord<RoundVSRecord>(window);
    }
    RoundVSRecord* r = ControlRecord<RoundVSRecord>(window);
    if (!r) {
        return DefWindowProcW(window, message, wParam, lParam);
    }

    switch (message) {
    case WM_DESTROY:
        ReleaseControlBackground(r->background, r->ownsBackground);
        DetachControlRecord<RoundVSRecord>(window);
        return 0;
    case WM_ERASEBKGND: return 0;
    case WM_PAINT: {
        CPaintScope paint(window);
        PaintRoundVS(window, paint.Dc(), *r);
        return 0;
    }
    case WM_GETDLGCODE: return DLGC_WANTALLKEYS;
    case WM_SETFOCUS:
    case WM_KILLFOCUS: Redraw(window, *r); return 0;
    case SBM_SETPOS:
        // Nothing is posted to the parent, so an owner can set the position without getting its
        // own change back.
        r->position = static_cast<int>(wParam);
        Redraw(window, *r);
        return 0;
    case SBM_GETPOS: return r->position;
    case BM_SETCHECK:
        // Other values leave the enabled state as it is.
        if (wParam == 0 || wParam == 1) {
            r->enabled = static_cast<int>(wParam);
        }
        Redraw(window, *r);
        return 0;
    case BM_GETCHECK: return r->enabled == 1 ? 1 : 0;
    case WM_LBUTTONDOWN: OnButtonDown(window, *r, lParam); return 0;
    case WM_LBUTTONUP: OnButtonUp(window, *r, lParam); return 0;
    case WM_MOUSEMOVE:
        // Zero means that no mouse button, Shift or Ctrl is held.
        if (wParam == 0) {
            TakeFocusIfMissing(window);
        } else if (r->enabled && r->dragging) {
            Track(window, *r, lParam);
        }
        return 0;
    case WM_KEYDOWN:
        if (wParam == VK_UP) {
            Step(window, *r, 1);
        } else if (wParam == VK_DOWN) {
            Step(window, *r, -1);
        }
        return 0;
    case WM_MOUSEWHEEL:
        // Only the direction of the wheel counts, not the size of its delta.
        Step(window, *r, GET_WHEEL_DELTA_WPARAM(wParam) > 0 ? g_WheelStep : -g_WheelStep);
        return 0;
    case WM_LBUTTONDBLCLK: PostToParent(window, WM_LBUTTONDBLCLK, 0, ShortHandle(window)); return 0;
    default: return DefWindowProcW(window, message, wParam, lParam);
    }
}
