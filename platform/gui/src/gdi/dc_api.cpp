// Device contexts: memory DCs, window and screen DCs, selecting objects, and
// the DC's colours, modes and clip.
#include "gdi/gdi_state.h"

#include <gui/window_paint.h>

#include <cstdio>

using gdi::DcKind;
using gdi::DcObject;
using gdi::Lock;
using gdi::State;

namespace {

// Stock index of the bitmap that a new memory DC starts with.
constexpr int kDefaultBitmapIndex = 21;

// The caller must hold the state's mutex. Each DC starts with the stock brush, pen and font; only
// a memory DC gets a bitmap, also remembered in defaultBitmap. `origin` names the API call that
// made the DC.
HDC AddDc(gdi::GdiState& state, DcKind kind, HWND hwnd, const char* origin)
{
    DcObject dc;
    dc.kind = kind;
    dc.hwnd = hwnd;
    dc.brush = static_cast<HBRUSH>(state.Stock(WHITE_BRUSH));
    dc.pen = static_cast<HPEN>(state.Stock(BLACK_PEN));
    dc.font = static_cast<HFONT>(state.Stock(SYSTEM_FONT));
    if (kind == DcKind::Memory) {
        dc.bitmap = static_cast<HBITMAP>(state.Stock(kDefaultBitmapIndex));
        dc.defaultBitmap = dc.bitmap;
    }
    return static_cast<HDC>(state.Add(std::move(dc), origin));
}

// Deselects the DC's bitmap so that it can be selected elsewhere again.
void ReleaseBitmap(gdi::GdiState& state, DcObject& dc)
{
    if (auto* bitmap = state.FindAs<gdi::BitmapObject>(dc.bitmap)) {
        bitmap->selectedInto = nullptr;
    }
}

// Gives back the old value, as the Win32 setters and SelectObject must. Both arguments have to
// deduce the same T, which is why SelectObject casts its generic handle first.
template <typename T> T Swap(T& field, T value)
{
    const T old = field;
    field = value;
    return old;
}

// Runs `change` on the DC and gives its result, or `failure` for a bad DC.
template <typename R, typename F> R WithDc(HDC hdc, R failure, F change)
{
    // The lock stays held while `change` runs, so a read and write inside it form one step. R is
    // deduced from `failure`, hence the casts at some call sites.
    gdi::GdiState& state = State();
    Lock lock(state.mutex);
    DcObject* dc = state.FindAs<DcObject>(hdc);
    return dc ? change(*dc) : failure;
}

} // namespace

extern "C" {

HDC WINAPI CreateCompatibleDC(HDC hdc)
{
    gdi::GdiState& state = State();
    Lock lock(state.mutex);
    // Null is accepted, but a handle that is not a DC fails. Nothing is copied from the given DC:
    // the new one starts with the same defaults either way.
    if (hdc && !state.FindAs<DcObject>(hdc)) {
        return nullptr;
    }
    return AddDc(state, DcKind::Memory, nullptr, "CreateCompatibleDC");
}

BOOL WINAPI DeleteDC(HDC hdc)
{
    gdi::GdiState& state = State();
    Lock lock(state.mutex);
    DcObject* dc = state.FindAs<DcObject>(hdc);
    if (!dc) {
        return FALSE;
    }
    // A DC of another kind is reported but still removed below.
    if (dc->kind != DcKind::Memory) {
        state.Problem(
            "DeleteDC of a DC from GetDC or BeginPaint; ReleaseDC or EndPaint gives it back");
    }
    // The bitmap must be released while the DC still exists. Otherwise it would stay marked as
    // selected into a dead handle, and SelectObject would refuse it for other DCs.
    ReleaseBitmap(state, *dc);
    state.Remove(hdc);
    return TRUE;
}

// The object's type decides which slot of the DC is exchanged. Brushes, pens and fonts may be in
// several DCs at once; a non-stock bitmap may be in only one, tracked by selectedInto. The result
// is the previous handle, or null on failure with the DC unchanged.
HGDIOBJ WINAPI SelectObject(HDC hdc, HGDIOBJ h)
{
    gdi::GdiState& state = State();
    Lock lock(state.mutex);
    DcObject* dc = state.FindAs<DcObject>(hdc);
    gdi::Object* object = state.Find(h);
    if (!dc || !object) {
        return nullptr;
    }
    if (std::holds_alternative<gdi::BrushObject>(object->data)) {
        return Swap(dc->brush, static_cast<HBRUSH>(h));
    }
    if (std::holds_alternative<gdi::PenObject>(object->data)) {
        return Swap(dc->pen, static_cast<HPEN>(h));
    }
    if (std::holds_alternative<gdi::FontObject>(object->data)) {
        return Swap(dc->font, static_cast<HFONT>(h));
    }
    auto* bitmap = std::get_if<gdi::BitmapObject>(&object->data);
    if (!bitmap || dc->kind != DcKind::Memory) {
        return nullptr;
    }
    // Selecting the current bitmap again gives it back as the previous one. This has to come
    // before the next test, which would take it for a bitmap held by another DC.
    if (bitmap->selectedInto == hdc) {
        return h;
    }
    if (bitmap->selectedInto && !object->stock) {
        state.Problem("SelectObject of a bitmap already selected into another DC");
        return nullptr;
    }
    // The old bitmap is let go before the new one is marked. Stock bitmaps are left unmarked,
    // since each new memory DC starts with the same one.
    ReleaseBitmap(state, *dc);
    if (!object->stock) {
        bitmap->selectedInto = hdc;
    }
    return Swap(dc->bitmap, static_cast<HBITMAP>(h));
}

HGDIOBJ WINAPI GetCurrentObject(HDC hdc, UINT type)
{
    // The explicit return type is needed because the cases return different handle types.
    return WithDc(hdc, static_cast<HGDIOBJ>(nullptr), [&](DcObject& dc) -> HGDIOBJ {
        switch (type) {
        case OBJ_BRUSH: return dc.brush;
        case OBJ_PEN: return dc.pen;
        case OBJ_FONT: return dc.font;
        case OBJ_BITMAP: return dc.bitmap;
        default: return nullptr;
        }
    });
}

COLORREF WINAPI SetTextColor(HDC hdc, COLORREF color)
{
    return WithDc(hdc, CLR_INVALID, [&](DcObject& dc) { return Swap(dc.textColor, color); });
}

COLORREF WINAPI GetTextColor(HDC hdc)
{
    return WithDc(hdc, CLR_INVALID, [](DcObject& dc) { return dc.textColor; });
}

COLORREF WINAPI SetBkColor(HDC hdc, COLORREF color)
{
    return WithDc(hdc, CLR_INVALID, [&](DcObject& dc) { return Swap(dc.backColor, color); });
}

COLORREF WINAPI GetBkColor(HDC hdc)
{
    return WithDc(hdc, CLR_INVALID, [](DcObject& dc) { return dc.backColor; });
}

int WINAPI SetBkMode(HDC hdc, int mode)
{
    // The valid modes are 1 and 2, so 0 is free to mean failure.
    if (mode != TRANSPARENT && mode != OPAQUE) {
        return 0;
    }
    return WithDc(hdc, 0, [&](DcObject& dc) { return Swap(dc.backMode, mode); });
}

int WINAPI GetBkMode(HDC hdc)
{
    return WithDc(hdc, 0, [](DcObject& dc) { return dc.backMode; });
}

UINT WINAPI SetTextAlign(HDC hdc, UINT align)
{
    // Zero is a valid alignment (TA_LEFT with TA_TOP), so failure has to be GDI_ERROR.
    return WithDc(hdc, static_cast<UINT>(GDI_ERROR),
                  [&](DcObject& dc) { return Swap(dc.textAlign, align); });
}

UINT WINAPI GetTextAlign(HDC hdc)
{
    return WithDc(hdc, static_cast<UINT>(GDI_ERROR), [](DcObject& dc) { return dc.textAlign; });
}

int WINAPI SetStretchBltMode(HDC hdc, int mode)
{
    // Keeps the stored mode within 1 to 4. The blit code casts it straight to its own enum, so
    // nothing outside this range may be stored.
    if (mode < BLACKONWHITE || mode > HALFTONE) {
        return 0;
    }
    return WithDc(hdc, 0, [&](DcObject& dc) { return Swap(dc.stretchMode, mode); });
}

int WINAPI GetStretchBltMode(HDC hdc)
{
    return WithDc(hdc, 0, [](DcObject& dc) { return dc.stretchMode; });
}

BOOL WINAPI MoveToEx(HDC hdc, int x, int y, LPPOINT lppt)
{
    return WithDc(hdc, FALSE, [&](DcObject& dc) {
        // The old position has to be copied out before it is overwritten; the pointer is optional.
        if (lppt) {
            *lppt = dc.position;
        }
        dc.position = {x, y};
        return TRUE;
    });
}

int WINAPI IntersectClipRect(HDC hdc, int left, int top, int right, int bottom)
{
    // The result kinds of region calls: 0 error, 1 empty, 2 one rectangle.
    return WithDc(hdc, 0, [&](DcObject& dc) {
        // The first call sets the clip and later ones can only shrink it: {0, 0, 10, 10} followed
        // by {5, 5, 20, 20} leaves {5, 5, 10, 10} and returns 2. An empty or inverted first box is
        // stored as a default Box, so the clip is present but empty, which differs from having no
        // clip.
        const gdi::Box box{left, top, right, bottom};
        dc.clip = dc.clip ? gdi::Intersect(*dc.clip, box) : (box.Empty() ? gdi::Box{} : box);
        return dc.clip->Empty() ? 1 : 2;
    });
}

int WINAPI GetDeviceCaps(HDC hdc, int index)
{
    gdi::GdiState& state = State();
    Lock lock(state.mutex);
    DcObject* dc = state.FindAs<DcObject>(hdc);
    if (!dc) {
        return 0;
    }
    const auto* bitmap = state.FindAs<gdi::BitmapObject>(dc->bitmap);
    switch (index) {
    // The size is the screen's for every kind of DC, even a memory DC with a smaller bitmap.
    case HORZRES: return state.Screen().Width();
    case VERTRES: return state.Screen().Height();
    // Only a memory DC reports the depth of its bitmap; other DCs, or a memory DC whose bitmap is
    // not found, report 32.
    case BITSPIXEL: return dc->kind == DcKind::Memory && bitmap ? bitmap->bitCount : 32;
    case PLANES: return 1;
    case LOGPIXELSX:
    case LOGPIXELSY: return 96;
    default: return 0;
    }
}

} // extern "C"

namespace gui {

HDC CreateWindowDc(HWND hwnd, const RECT* paint)
{
    gdi::GdiState& state = State();
    Lock lock(state.mutex);
    // Without a window the result is a screen DC and `paint` is ignored.
    if (!hwnd) {
        return AddDc(state, DcKind::Screen, nullptr, "GetDC(NULL)");
    }
    HDC hdc = AddDc(state, paint ? DcKind::Paint : DcKind::WindowClient, hwnd,
                    paint ? "BeginPaint" : "GetDC");
    if (paint) {
        // The paint rectangle is kept apart from `clip`, so IntersectClipRect does not alter it.
        state.FindAs<DcObject>(hdc)->paintClip =
            gdi::Box{paint->left, paint->top, paint->right, paint->bottom};
    }
    return hdc;
}

void ReleaseWindowDc(HDC hdc)
{
    gdi::GdiState& state = State();
    Lock lock(state.mutex);
    DcObject* dc = state.FindAs<DcObject>(hdc);
    if (!dc) {
        return;
    }
    // Unlike DeleteDC with the wrong kind, this reports the mistake and keeps the DC alive.
    if (dc->kind == DcKind::Memory) {
        state.Problem("ReleaseDC or EndPaint of a memory DC; DeleteDC frees it");
        return;
    }
    // No bitmap needs releasing here, because SelectObject refuses bitmaps for DCs that are not
    // memory DCs.
    state.Remove(hdc);
}

} // namespace gui
