// Vertical slider: one thumb over a background, optionally with a fill
// picture shown below the thumb.
#include "controls/Controls.h"

#include "controls/ControlDrawing.h"
#include "controls/ControlWindow.h"

namespace {

struct VSRecord
{
    // Rows the thumb's top edge can move: background height less thumb height.
    int travel;
    int maximum;
    int minimum;
    int position;
    // 1 with the focus, -1 after losing it; only 1 selects the focused thumb.
    int focused;
    int halfThumb;
    HBITMAP background;
    bool ownsBackground;
    HBITMAP thumbFocused;
    HBITMAP thumb;
    // Null when there is no fill to show.
    HBITMAP fill;
};

// Builds the whole slider off screen and copies it in one go, so the thumb does not flicker. Its y
// is the thumb's top row, with the maximum at row 0 and the minimum at row travel. With a travel
// of 100 and a range of 0 to 50, position 20 maps to 40, so y is 60. The clamp keeps the thumb
// inside the background when the position is out of range.
void PaintVS(HDC target, const VSRecord& r)
{
    const SIZE size = BitmapSize(r.background);
    CMemoryCanvas canvas(target, size.cx, size.cy);
    DrawBitmap(canvas.Dc(), 0, 0, size.cx, size.cy, r.background);
    const int y =
        Clamp(r.travel - MapRange(r.travel, 0, r.position, r.maximum, r.minimum), 0, r.travel);
    // The fill is copied from row y down to the same rows, so it looks uncovered as the thumb
    // rises. It must come before the thumb, which overlaps its upper edge.
    if (r.fill) {
        const SIZE fill = BitmapSize(r.fill);
        DrawBitmapPart(canvas.Dc(), 0, y, fill.cx, fill.cy - y, r.fill, 0, y);
    }
    HBITMAP thumb = r.focused == 1 ? r.thumbFocused : r.thumb;
    // Centred across the background: a thumb 20 wide on 30 starts at column 5.
    BlitTransparent(canvas.Dc(), (size.cx - BitmapSize(thumb).cx) / 2, y, thumb);
    canvas.CopyTo(target);
}

void Redraw(HWND window, const VSRecord& r)
{
    CWindowDc dc(window);
    PaintVS(dc.Dc(), r);
}

// The reverse of the mapping in PaintVS, with the pointer taken as the middle of the thumb. With a
// travel of 100, half a thumb of 10 and a range of 0 to 50, row 70 gives 10 + 100 - 70 = 40, which
// is position 20. Row 0 would give 55 and is clamped to 50.
int PositionAtRow(const VSRecord& r, int y)
{
    const int position = MapRange(r.maximum, r.minimum, r.halfThumb + r.travel - y, r.travel, 0);
    return Clamp(position, r.minimum, r.maximum);
}

void PostScroll(HWND window, WPARAM wParam)
{
    PostToParent(window, WM_VSCROLL, wParam, reinterpret_cast<LPARAM>(window));
}

void OnMouseMove(HWND window, VSRecord& r, WPARAM keys, LPARAM lParam)
{
    if (keys == 0) {
        TakeFocusIfMissing(window);
        return;
    }
    // Moves outside the window leave the position as it was.
    if (!PointInClient(window, SignedLow(lParam), SignedHigh(lParam))) {
        return;
    }
    // Only stored and reported; the thumb moves on screen with the next paint or SBM_SETPOS.
    r.position = PositionAtRow(r, SignedHigh(lParam));
    PostScroll(window, MAKEWPARAM(SB_THUMBTRACK, r.position));
}

// The message carries no position, its high word being zero; SBM_GETPOS gives the new value.
void StepPosition(HWND window, VSRecord& r, int step)
{
    r.position = Clamp(r.position + step, r.minimum, r.maximum);
    PostScroll(window, SB_THUMBPOSITION);
}

// Common part of both creators. The background sets the window's size and, with the thumb's
// height, the travel.
HWND CreateSlider(HINSTANCE instance, HWND parent, int id, int x, int y, int minimum, int maximum,
                  ControlBackground background, HBITMAP fill, LPCWSTR thumbName,
                  LPCWSTR thumbFocusedName)
{
    HBITMAP thumb = LoadBitmapCached(instance, thumbName);
    HBITMAP thumbFocused = LoadBitmapCached(instance, thumbFocusedName);
    const SIZE size = BitmapSize(background.bitmap);
    HWND window = CreateControlWindow(instance, parent, id, L"Tav_VSClass", x, y, size.cx, size.cy);
    if (VSRecord* r = window ? ControlRecord<VSRecord>(window) : nullptr) {
        const int thumbHeight = BitmapSize(thumb).cy;
        r->travel = size.cy - thumbHeight;
        r->halfThumb = thumbHeight / 2;
        r->maximum = maximum;
        r->minimum = minimum;
        // Not fitted to the range: with a range of 10 to 50 the thumb is drawn at the bottom until
        // a position is set.
        r->position = 0;
        r->background = background.bitmap;
        r->ownsBackground = background.owned;
        r->thumb = thumb;
        r->thumbFocused = thumbFocused;
        r->fill = fill;
    }
    return FinishControl(window, background.owned ? background.bitmap : nullptr);
}

} // namespace

HWND CreateVS(HINSTANCE instance, HWND parent, int id, int x, int y, int cutWidth, int cutHeight,
              int minimum, int maximum, LPCWSTR backgroundName, LPCWSTR thumbName,
              LPCWSTR thumbFocusedName)
{
    const ControlBackground background =
        LoadControlBackground(instance, parent, backgroundName, x, y, cutWidth, cutHeight);
    // A background that is not owned serves as its own fill; one cut for this slider gets none.
    HBITMAP fill = background.owned ? nullptr : background.bitmap;
    return CreateSlider(instance, parent, id, x, y, minimum, maximum, background, fill, thumbName,
                        thumbFocusedName);
}

HWND CreateVSCut(HINSTANCE instance, HWND parent, int id, int x, int y, int cutWidth, int cutHeight,
                 int minimum, int maximum, LPCWSTR fillName, LPCWSTR thumbName,
                 LPCWSTR thumbFocusedName)
{
    // This background is always cut from the parent and therefore owned, while the fill is a
    // picture loaded by name.
    const ControlBackground background = {CutBackground(parent, x, y, cutWidth, cutHeight), true};
    return CreateSlider(instance, parent, id, x, y, minimum, maximum, background,
                        LoadBitmapCached(instance, fillName), thumbName, thumbFocusedName);
}

LRESULT CALLBACK VSWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_CREATE) {
        return AttachControlRecord<VSRecord>(window);
    }
    VSRecord* r = ControlRecord<VSRecord>(window);
    if (!r) {
        return DefWindowProcW(window, message, wParam, lParam);
    }

    switch (message) {
    case WM_DESTROY:
        ReleaseControlBackground(r->background, r->ownsBackground);
        DetachControlRecord<VSRecord>(window);
        return 0;
    case WM_ERASEBKGND: return 0;
    case WM_SETFOCUS:
        // Focus changes the thumb's picture, so both focus messages ask for a repaint.
        r->focused = 1;
        InvalidateRect(window, nullptr, FALSE);
        return 0;
    case WM_KILLFOCUS:
        r->focused = -1;
        InvalidateRect(window, nullptr, FALSE);
        return 0;
    case WM_PAINT: {
        CPaintScope paint(window);
        PaintVS(paint.Dc(), *r);
        return 0;
    }
    case WM_GETDLGCODE: return DLGC_WANTALLKEYS;
    case SBM_SETPOS:
        r->position = static_cast<int>(wParam);
        Redraw(window, *r);
        return 0;
    case SBM_GETPOS: return r->position;
    case WM_KEYDOWN:
        if (wParam == VK_UP) {
            StepPosition(window, *r, 1);
        } else if (wParam == VK_DOWN) {
            StepPosition(window, *r, -1);
        }
        return 0;
    case WM_MOUSEMOVE: OnMouseMove(window, *r, wParam, lParam); return 0;
    case WM_LBUTTONDOWN: PressControl(window); return 0;
    case WM_LBUTTONUP:
        // Unlike a move, a release outside the window still counts; its row is clamped to the
        // nearer end of the range.
        r->position = PositionAtRow(*r, SignedHigh(lParam));
        PostScroll(window, 0);
        ReleaseCapture();
        return 0;
    case WM_LBUTTONDBLCLK:
        PostToParent(window, WM_LBUTTONDBLCLK, 0, reinterpret_cast<LPARAM>(window));
        return 0;
    case WM_MOUSEWHEEL:
        StepPosition(window, *r, GET_WHEEL_DELTA_WPARAM(wParam) > 0 ? g_WheelStep : -g_WheelStep);
        return 0;
    default: return DefWindowProcW(window, message, wParam, lParam);
    }
}
