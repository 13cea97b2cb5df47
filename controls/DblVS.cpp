// Stereo fader: two thumbs over one travel; where the pointer stands across
// the width decides whether the left level, both or the right one move.
#include "controls/Controls.h"

#include "controls/ControlDrawing.h"
#include "controls/ControlWindow.h"

namespace {

// State of one fader window: attached on WM_CREATE, filled by CreateFader once the window exists,
// detached on WM_DESTROY. The thumb and meter bitmaps come from LoadBitmapCached and are not
// released with the record; the background is handed back together with its ownership flag.
struct DblVSRecord
{
    // Rows the top edge of a thumb can move: client height less thumb height, so 200 - 20 = 180.
    int travel;
    int maximum;
    int minimum;
    // Meter values are percentages and have nothing to do with minimum and maximum, which bound
    // the fader levels.
    int meterLeft;
    int meterRight;
    int levelLeft;
    int levelRight;
    // The zone last hovered without a key or button down. It picks the highlighted thumbs and
    // stays fixed during a drag.
    int hotZone;
    int halfThumb;
    int zoneLeftEnd;
    int zoneRightStart;
    HBITMAP background;
    bool ownsBackground;
    HBITMAP thumbLeft;
    HBITMAP thumbLeftHot;
    HBITMAP thumbRight;
    HBITMAP thumbRightHot;
    HBITMAP meterBar;
};

bool ActsOnLeft(int zone)
{
    return zone == DBLVS_ZONE_LEFT || zone == DBLVS_ZONE_BOTH;
}

bool ActsOnRight(int zone)
{
    return zone == DBLVS_ZONE_BOTH || zone == DBLVS_ZONE_RIGHT;
}

// The level under the thumb's centre at client row y.
int LevelAtRow(const DblVSRecord& r, int y)
{
    // The third argument is the height of the thumb's centre above its lowest place. With travel
    // 180 and halfThumb 10, row 10 gives 180, the end paired with maximum, and row 190 gives 0,
    // paired with minimum. Rows beyond these fall outside the travel, so callers run ClampLevels
    // afterwards.
    return MapRange(r.maximum, r.minimum, r.halfThumb + r.travel - y, r.travel, 0);
}

void SetZoneLevels(DblVSRecord& r, int zone, int value)
{
    if (ActsOnLeft(zone)) {
        r.levelLeft = value;
    }
    if (ActsOnRight(zone)) {
        r.levelRight = value;
    }
}

// Follows each change by mouse, wheel or key. SBM_SETPOS stores its levels as sent, without this
// step.
void ClampLevels(DblVSRecord& r)
{
    r.levelLeft = Clamp(r.levelLeft, r.minimum, r.maximum);
    r.levelRight = Clamp(r.levelRight, r.minimum, r.maximum);
}

void PostScroll(HWND window, WPARAM wParam)
{
    PostToParent(window, WM_VSCROLL, wParam, reinterpret_cast<LPARAM>(window));
}

int ThumbRow(const DblVSRecord& r, int level)
{
    // Rows grow downwards while levels grow upwards, hence the subtraction: maximum lands on row 0
    // and minimum on row travel. The clamp keeps the thumb inside the window for a level out of
    // range.
    return Clamp(r.travel - MapRange(r.travel, 0, level, r.maximum, r.minimum), 0, r.travel);
}

void DrawMeterColumn(HDC dc, HBITMAP bar, int x, int top, int percent)
{
    const SIZE size = BitmapSize(bar);
    // Rows to black out from the top. A 50-row bar at 30 percent gives 50 - 15 = 35 dark rows, and
    // the lowest 15 rows show the bar. Percentages below 0 or above 100 end as a wholly dark or
    // wholly lit column.
    const int dark = Clamp(size.cy - size.cy * percent / 100, 0, size.cy);
    FillBlack(dc, x, top, size.cx, dark);
    // The source row equals the dark height, so the picture stands still while the black edge
    // moves over it.
    DrawBitmapPart(dc, x, top + dark, size.cx, size.cy - dark, bar, 0, dark);
}

void DrawDblVSMeter(HDC dc, const DblVSRecord& r, SIZE client)
{
    const SIZE bar = BitmapSize(r.meterBar);
    // For a client 40 wide this is 19, so the columns start at 18 and 21. That leaves 3 pixels for
    // the left bar; a wider one is partly covered by the right column.
    const int cx = (client.cx - 2) / 2;
    const int top = (client.cy - bar.cy) / 2;
    DrawMeterColumn(dc, r.meterBar, cx - 1, top, r.meterLeft);
    DrawMeterColumn(dc, r.meterBar, cx + 2, top, r.meterRight);
}

void DrawThumb(HDC dc, HBITMAP thumb, int x, int y)
{
    const SIZE size = BitmapSize(thumb);
    DrawBitmap(dc, x, y, size.cx, size.cy, thumb);
}

void PaintDblVS(HWND window, const DblVSRecord& r)
{
    CPaintScope paint(window);
    const SIZE client = ClientSize(window);
    // Everything is composed off screen and copied once. WM_ERASEBKGND does nothing, so the canvas
    // has to cover the whole client area.
    CMemoryCanvas canvas(paint.Dc(), client.cx, client.cy);
    DrawBitmap(canvas.Dc(), 0, 0, client.cx, client.cy, r.background);
    if (r.meterBar) {
        DrawDblVSMeter(canvas.Dc(), r, client);
    }

    HBITMAP left = ActsOnLeft(r.hotZone) ? r.thumbLeftHot : r.thumbLeft;
    DrawThumb(canvas.Dc(), left, 0, ThumbRow(r, r.levelLeft));

    // Unless both right-hand bitmaps are present, the right thumb reuses the picture chosen for
    // the left one, highlight included.
    HBITMAP right = left;
    if (r.thumbRight && r.thumbRightHot) {
        right = ActsOnRight(r.hotZone) ? r.thumbRightHot : r.thumbRight;
    }
    DrawThumb(canvas.Dc(), right, client.cx - BitmapSize(right).cx, ThumbRow(r, r.levelRight));
    canvas.CopyTo(paint.Dc());
}

void OnMouseMove(HWND window, DblVSRecord& r, WPARAM keys, LPARAM lParam)
{
    const int x = SignedLow(lParam);
    const int y = SignedHigh(lParam);
    // This also drops drag moves outside the client area, so the levels stay where the last move
    // inside put them.
    if (!ParentIsForeground(window) || !PointInClient(window, x, y)) {
        return;
    }
    if (keys != 0) {
        // A drag keeps acting on the zone hovered before it began.
        SetZoneLevels(r, r.hotZone, LevelAtRow(r, y));
        ClampLevels(r);
        // The drag stores the level and tells the parent but does not invalidate the window. The
        // thumb moves on screen at the next paint, such as the one SBM_SETPOS requests.
        PostScroll(window, keys);
        return;
    }
    // Focus follows the pointer so that keys and the wheel reach the hovered fader. Losing it
    // clears hotZone in WM_KILLFOCUS.
    SetFocus(window);
    const int zone = DblVSZone(x, r.zoneLeftEnd, r.zoneRightStart);
    if (zone != r.hotZone) {
        r.hotZone = zone;
        InvalidateRect(window, nullptr, FALSE);
    }
}

void OnButtonUp(HWND window, DblVSRecord& r, LPARAM lParam)
{
    // The release takes its zone from the pointer and not from hotZone, so a click without any
    // move also sets a level.
    const int zone = DblVSZone(SignedLow(lParam), r.zoneLeftEnd, r.zoneRightStart);
    SetZoneLevels(r, zone, LevelAtRow(r, SignedHigh(lParam)));
    ClampLevels(r);
    PostScroll(window, DBLVS_DONE);
    ReleaseCapture();
}

void OnWheel(HWND window, DblVSRecord& r, WPARAM wParam, LPARAM lParam)
{
    const int step = g_WheelStep;
    POINT point = {SignedLow(lParam), SignedHigh(lParam)};
    // Wheel messages carry screen coordinates, unlike the other mouse messages, and the zone test
    // needs client ones.
    ScreenToClient(window, &point);
    const int zone = DblVSZone(point.x, r.zoneLeftEnd, r.zoneRightStart);
    // Just the sign of the wheel delta counts, so a message for several notches still moves one
    // step.
    const int delta = GET_WHEEL_DELTA_WPARAM(wParam) > 0 ? step : -step;
    // The high word keeps the wheel delta for the parent. With no key flags set, moving both sides
    // turns the low word from 0 into 3.
    WPARAM notify = wParam;
    if (ActsOnLeft(zone)) {
        r.levelLeft += delta;
        notify += DBLVS_MOVED_LEFT;
    }
    if (ActsOnRight(zone)) {
        r.levelRight += delta;
        notify += DBLVS_MOVED_RIGHT;
    }
    ClampLevels(r);
    PostScroll(window, notify);
}

void OnSetLevel(HWND window, DblVSRecord& r, LPARAM lParam)
{
    const int left = SignedLow(lParam);
    const int right = SignedHigh(lParam);
    // Unchanged percentages cause no drawing.
    if (left == r.meterLeft && right == r.meterRight) {
        return;
    }
    r.meterLeft = left;
    r.meterRight = right;
    if (r.meterBar) {
        // Draws straight to the window instead of invalidating it, so a frequent meter update does
        // not repaint the background and the thumbs.
        CWindowDc dc(window);
        DrawDblVSMeter(dc.Dc(), r, ClientSize(window));
    }
}

LRESULT PackLevels(const DblVSRecord& r)
{
    // Each level keeps its low 16 bits. Going through LONG sign-extends the result on 64-bit
    // Windows: left 5 and right -2 pack to 0xFFFE0005, which is returned as a negative number.
    const auto packed = static_cast<DWORD>(MAKELONG(r.levelLeft, r.levelRight));
    return static_cast<LONG>(packed);
}

HWND CreateFader(HINSTANCE instance, HWND parent, int id, int x, int y, int minimum, int maximum,
                 ControlBackground background, SIZE size, LPCWSTR thumbLeftName,
                 LPCWSTR thumbLeftHotName, LPCWSTR thumbRightName, LPCWSTR thumbRightHotName,
                 LPCWSTR meterBarName)
{
    HBITMAP thumbLeft = LoadBitmapCached(instance, thumbLeftName);
    HBITMAP thumbLeftHot = LoadBitmapCached(instance, thumbLeftHotName);
    HBITMAP thumbRight = LoadBitmapCached(instance, thumbRightName);
    HBITMAP thumbRightHot = LoadBitmapCached(instance, thumbRightHotName);
    HBITMAP meterBar = LoadBitmapCached(instance, meterBarName);

    HWND window =
        CreateControlWindow(instance, parent, id, L"Tav_DBLVSClass", x, y, size.cx, size.cy);
    if (DblVSRecord* r = window ? ControlRecord<DblVSRecord>(window) : nullptr) {
        // The left thumb's height sets travel and halfThumb for both sides, so the right-hand
        // bitmaps need the same height.
        const int thumbHeight = BitmapSize(thumbLeft).cy;
        r->travel = size.cy - thumbHeight;
        r->halfThumb = thumbHeight / 2;
        // The outer zones take about 30 percent of the width each: a fader 100 wide gets
        // boundaries 30 and 70. Fractions are cut off.
        r->zoneLeftEnd = static_cast<int>(size.cx * 0.3);
        r->zoneRightStart = static_cast<int>(size.cx * 0.7);
        r->minimum = minimum;
        r->maximum = maximum;
        r->levelLeft = maximum;
        r->levelRight = maximum;
        r->meterLeft = 100;
        r->meterRight = 100;
        r->hotZone = DBLVS_ZONE_NONE;
        r->background = background.bitmap;
        r->ownsBackground = background.owned;
        r->thumbLeft = thumbLeft;
        r->thumbLeftHot = thumbLeftHot;
        r->thumbRight = thumbRight;
        r->thumbRightHot = thumbRightHot;
        r->meterBar = meterBar;
    }
    return FinishControl(window, background.owned ? background.bitmap : nullptr);
}

} // namespace

int DblVSZone(int x, int zoneLeftEnd, int zoneRightStart)
{
    if (x < zoneLeftEnd) {
        return DBLVS_ZONE_LEFT;
    }
    if (x < zoneRightStart) {
        return DBLVS_ZONE_BOTH;
    }
    return DBLVS_ZONE_RIGHT;
}

HWND CreateDblVS(HINSTANCE instance, HWND parent, int id, int x, int y, int cutWidth, int cutHeight,
                 int minimum, int maximum, LPCWSTR backgroundName, LPCWSTR thumbLeftName,
                 LPCWSTR thumbLeftHotName, LPCWSTR thumbRightName, LPCWSTR thumbRightHotName,
                 LPCWSTR meterBarName)
{
    const ControlBackground background =
        LoadControlBackground(instance, parent, backgroundName, x, y, cutWidth, cutHeight);
    return CreateFader(instance, parent, id, x, y, minimum, maximum, background,
                       BitmapSize(background.bitmap), thumbLeftName, thumbLeftHotName,
                       thumbRightName, thumbRightHotName, meterBarName);
}

HWND CreateDblVSCut(HINSTANCE instance, HWND parent, int id, int x, int y, int cutWidth,
                    int cutHeight, int minimum, int maximum, LPCWSTR backgroundName,
                    LPCWSTR thumbLeftName, LPCWSTR thumbLeftHotName, LPCWSTR thumbRightName,
                    LPCWSTR thumbRightHotName, LPCWSTR meterBarName)
{
    // The named background only sizes the fader; what it shows is always cut.
    SIZE size = {cutWidth, cutHeight};
    if (backgroundName) {
        size = BitmapSize(LoadBitmapCached(instance, backgroundName));
    }
    // The cut bitmap belongs to this one fader, so it is marked as owned and handed back on
    // WM_DESTROY.
    const ControlBackground cut = {CutBackground(parent, x, y, size.cx, size.cy), true};
    return CreateFader(instance, parent, id, x, y, minimum, maximum, cut, size, thumbLeftName,
                       thumbLeftHotName, thumbRightName, thumbRightHotName, meterBarName);
}

LRESULT CALLBACK DblVSWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_CREATE) {
        return AttachControlRecord<DblVSRecord>(window);
    }
    DblVSRecord* r = ControlRecord<DblVSRecord>(window);
    // Windows sends some messages before WM_CREATE, when no record is attached yet; they get
    // default handling.
    if (!r) {
        return DefWindowProcW(window, message, wParam, lParam);
    }

    switch (message) {
    case WM_DESTROY:
        // The background must be handed back first, while the record that holds its handle is
        // still attached.
        ReleaseControlBackground(r->background, r->ownsBackground);
        DetachControlRecord<DblVSRecord>(window);
        return 0;
    case WM_ERASEBKGND: return 0;
    case WM_SETFOCUS: InvalidateRect(window, nullptr, FALSE); return 0;
    case WM_KILLFOCUS:
        r->hotZone = DBLVS_ZONE_NONE;
        InvalidateRect(window, nullptr, FALSE);
        return 0;
    case WM_PAINT: PaintDblVS(window, *r); return 0;
    case WM_GETDLGCODE: return DLGC_WANTALLKEYS;
    case SBM_SETPOS:
        r->levelLeft = SignedLow(lParam);
        r->levelRight = SignedHigh(lParam);
        InvalidateRect(window, nullptr, FALSE);
        return 0;
    case SBM_GETPOS: return PackLevels(*r);
    case WM_KEYDOWN: {
        // Keys other than Up and Down give step 0, yet the parent is still notified.
        const int step = wParam == VK_UP ? 1 : wParam == VK_DOWN ? -1 : 0;
        r->levelLeft += step;
        r->levelRight += step;
        // Each side is clamped on its own, so the distance between them can shrink at a limit.
        // With maximum 100, levels 99 and 95 become 100 and 97 after two Up keys.
        ClampLevels(*r);
        PostScroll(window, DBLVS_DONE);
        return 0;
    }
    case WM_MOUSEMOVE: OnMouseMove(window, *r, wParam, lParam); return 0;
    case WM_LBUTTONDOWN: PressControl(window); return 0;
    case WM_LBUTTONUP: OnButtonUp(window, *r, lParam); return 0;
    case WM_LBUTTONDBLCLK: PostToParent(window, WM_LBUTTONDBLCLK, 0, ShortHandle(window)); return 0;
    case WM_MOUSEWHEEL: OnWheel(window, *r, wParam, lParam); return 0;
    case WM_SETLEVEL: OnSetLevel(window, *r, lParam); return 0;
    default: return DefWindowProcW(window, message, wParam, lParam);
    }
}
