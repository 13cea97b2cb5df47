// Creating, inspecting and deleting GDI objects: bitmaps, brushes, pens and
// fonts, the stock objects and the system colours.
#include "gdi/gdi_state.h"

#include <algorithm>
#include <cstring>
#include <cwchar>

using gdi::BitmapObject;
using gdi::BrushObject;
using gdi::DcObject;
using gdi::FontObject;
using gdi::Lock;
using gdi::PenObject;
using gdi::State;

namespace {

// Bitmaps larger than this on a side are refused.
constexpr int kMaxBitmapSide = 16384;

// One-bit rows are padded to whole 16-bit words, so a width of 17 gives ((17 + 15) / 16) * 2 = 4
// bytes. CreateBitmap steps through its input rows with the same rule, so the two must change
// together.
int WidthBytes(const BitmapObject& bitmap)
{
    return bitmap.bitCount == 1 ? ((bitmap.surface.Width() + 15) / 16) * 2
                                : bitmap.surface.Width() * 4;
}

// Takes no lock, so the caller must already hold state.mutex. The surface starts out black, which
// is what a bitmap created without initial bits shows.
HBITMAP AddBitmap(gdi::GdiState& state, int width, int height, bool monochrome, const char* origin)
{
    BitmapObject bitmap;
    bitmap.surface = gdi::Surface(width, height, monochrome, gdi::kBlack);
    bitmap.bitCount = monochrome ? 1 : 32;
    return static_cast<HBITMAP>(state.Add(std::move(bitmap), origin));
}

// Whether a pen, brush or font is selected into some DC.
bool SelectedInAnyDc(const gdi::GdiState& state, HGDIOBJ handle)
{
    // Scans every live object, because pens, brushes and fonts keep no record of where they are
    // selected; only the DC holds their handles. The caller must hold the lock while the table is
    // walked.
    for (const auto& entry : state.Objects()) {
        if (const auto* dc = std::get_if<DcObject>(&entry.second.data)) {
            if (dc->brush == handle || dc->pen == handle || dc->font == handle) {
                return true;
            }
        }
    }
    return false;
}

// A null buffer asks for the full record size. Otherwise at most `size` bytes are copied and their
// number returned, so a short buffer receives the leading part of the record.
template <typename T> int CopyOut(const T& record, int size, LPVOID buffer)
{
    if (!buffer) {
        return static_cast<int>(sizeof(T));
    }
    const int copied = std::min(size, static_cast<int>(sizeof(T)));
    // A zero or negative size must stop here, since a negative value cast to size_t would become a
    // huge length for memcpy.
    if (copied <= 0) {
        return 0;
    }
    std::memcpy(buffer, &record, static_cast<size_t>(copied));
    return copied;
}

// Takes the GDI lock itself, unlike AddBitmap, so the pen functions check their arguments and fill
// in the pen before calling it.
HPEN AddPen(PenObject pen, const char* origin)
{
    gdi::GdiState& state = State();
    Lock lock(state.mutex);
    return static_cast<HPEN>(state.Add(pen, origin));
}

} // namespace

extern "C" {

// Looks up the object, rules out the kinds that must survive, then removes it. Lookup, selection
// check and removal share one lock, so no other thread can select the object in between.
BOOL WINAPI DeleteObject(HGDIOBJ ho)
{
    gdi::GdiState& state = State();
    Lock lock(state.mutex);
    gdi::Object* object = state.Find(ho);
    // A DC handle lives in the same table but cannot be deleted through this call.
    if (!object || std::holds_alternative<DcObject>(object->data)) {
        return FALSE;
    }
    // Stock objects are shared, so the call reports success and leaves them in the table.
    if (object->stock) {
        return TRUE;
    }
    // A bitmap records the DC it is selected into, which makes its test direct. Pens, brushes and
    // fonts need the scan over all DCs. A refused deletion leaves the handle valid and reports
    // where the object came from.
    const auto* bitmap = std::get_if<BitmapObject>(&object->data);
    if ((bitmap && bitmap->selectedInto) || (!bitmap && SelectedInAnyDc(state, ho))) {
        state.Problem("DeleteObject of an object still selected into a DC (refused): " +
                      std::string(bitmap ? "bitmap" : "pen, brush or font") + " from " +
                      object->origin);
        return FALSE;
    }
    state.Remove(ho);
    return TRUE;
}

HGDIOBJ WINAPI GetStockObject(int i)
{
    gdi::GdiState& state = State();
    Lock lock(state.mutex);
    return state.Stock(i);
}

DWORD WINAPI GetObjectType(HGDIOBJ h)
{
    gdi::GdiState& state = State();
    Lock lock(state.mutex);
    const gdi::Object* object = state.Find(h);
    if (!object) {
        return 0;
    }
    if (const auto* dc = std::get_if<DcObject>(&object->data)) {
        return dc->kind == gdi::DcKind::Memory ? OBJ_MEMDC : OBJ_DC;
    }
    if (const auto* pen = std::get_if<PenObject>(&object->data)) {
        return pen->extended ? OBJ_EXTPEN : OBJ_PEN;
    }
    if (std::holds_alternative<BrushObject>(object->data)) {
        return OBJ_BRUSH;
    }
    // Bitmap is the fallback after DCs, pens, brushes and fonts. A new alternative in the object
    // variant would be reported as a bitmap unless it gets a test above this line.
    return std::holds_alternative<FontObject>(object->data) ? OBJ_FONT : OBJ_BITMAP;
}

// Builds the Win32 record for the object's kind and passes it to CopyOut, which handles size
// queries and short buffers. An unknown handle, a DC or an extended pen gives 0.
int WINAPI GetObjectW(HANDLE h, int c, LPVOID pv)
{
    gdi::GdiState& state = State();
    Lock lock(state.mutex);
    gdi::Object* object = state.Find(h);
    if (!object) {
        return 0;
    }
    if (const auto* bitmap = std::get_if<BitmapObject>(&object->data)) {
        // Zero initialisation leaves bmBits null, so callers get dimensions and format but no
        // pointer to the pixels.
        BITMAP record{};
        record.bmWidth = bitmap->surface.Width();
        record.bmHeight = bitmap->surface.Height();
        record.bmWidthBytes = WidthBytes(*bitmap);
        record.bmPlanes = 1;
        record.bmBitsPixel = static_cast<WORD>(bitmap->bitCount);
        return CopyOut(record, c, pv);
    }
    if (const auto* brush = std::get_if<BrushObject>(&object->data)) {
        LOGBRUSH record{brush->hollow ? static_cast<UINT>(BS_NULL) : static_cast<UINT>(BS_SOLID),
                        brush->color, 0};
        return CopyOut(record, c, pv);
    }
    if (const auto* pen = std::get_if<PenObject>(&object->data)) {
        // LOGPEN cannot describe an extended pen, so nothing is copied and even a size query with
        // a null buffer returns 0.
        if (pen->extended) {
            return 0;
        }
        LOGPEN record{pen->style, {pen->width, 0}, pen->color};
        return CopyOut(record, c, pv);
    }
    if (const auto* font = std::get_if<FontObject>(&object->data)) {
        return CopyOut(font->logFont, c, pv);
    }
    return 0;
}

HBITMAP WINAPI CreateCompatibleBitmap(HDC hdc, int cx, int cy)
{
    gdi::GdiState& state = State();
    Lock lock(state.mutex);
    const DcObject* dc = state.FindAs<DcObject>(hdc);
    if (!dc || cx < 0 || cy < 0 || cx > kMaxBitmapSide || cy > kMaxBitmapSide) {
        return nullptr;
    }
    // An empty size still yields a valid handle: a 1 x 1 monochrome bitmap. This comes after the
    // range check, so a negative side has already been refused.
    if (cx == 0 || cy == 0) {
        return AddBitmap(state, 1, 1, true, "CreateCompatibleBitmap");
    }
    // A memory DC passes on the format of its selected bitmap, so one holding a one-bit bitmap
    // produces another one-bit bitmap. Other DC kinds give 32 bits.
    bool monochrome = false;
    if (dc->kind == gdi::DcKind::Memory) {
        const auto* selected = state.FindAs<BitmapObject>(dc->bitmap);
        monochrome = selected && selected->bitCount == 1;
    }
    return AddBitmap(state, cx, cy, monochrome, "CreateCompatibleBitmap");
}

HBITMAP WINAPI CreateBitmap(int nWidth, int nHeight, UINT nPlanes, UINT nBitCount,
                            CONST VOID* lpBits)
{
    if (nWidth <= 0 || nHeight <= 0 || nWidth > kMaxBitmapSide || nHeight > kMaxBitmapSide ||
        nPlanes != 1 || (nBitCount != 1 && nBitCount != 32)) {
        return nullptr;
    }
    gdi::GdiState& state = State();
    Lock lock(state.mutex);
    const bool monochrome = nBitCount == 1;
    HBITMAP handle = AddBitmap(state, nWidth, nHeight, monochrome, "CreateBitmap");
    if (lpBits) {
        // The handle was added under the lock still held here, so the lookup finds it. The
        // reference stays usable because nothing is added or removed while the pixels are filled
        // in.
        auto& surface = state.FindAs<BitmapObject>(handle)->surface;
        const auto* bytes = static_cast<const BYTE*>(lpBits);
        // Input rows are word-aligned for one bit per pixel: a width of 9 takes 2 bytes, and so
        // does a width of 16.
        const size_t stride =
            monochrome ? ((nWidth + 15) / 16) * 2 : static_cast<size_t>(nWidth) * 4;
        for (int y = 0; y < nHeight; ++y) {
            const BYTE* row = bytes + y * stride;
            for (int x = 0; x < nWidth; ++x) {
                if (monochrome) {
                    // The leftmost pixel is the highest bit of its byte. For x = 10 this reads
                    // row[1] and shifts right by 7 - 2 = 5. A set bit is white.
                    surface.Set(x, y, (row[x / 8] >> (7 - x % 8)) & 1 ? gdi::kWhite : gdi::kBlack);
                } else {
                    // Input bytes run blue, green, red, unused, while a Pixel keeps red in bits 16
                    // to 23. Bytes 10 20 30 00 (hex) become 0x302010.
                    surface.Set(x, y,
                                (static_cast<gdi::Pixel>(row[4 * x + 2]) << 16) |
                                    (static_cast<gdi::Pixel>(row[4 * x + 1]) << 8) | row[4 * x]);
                }
            }
        }
    }
    return handle;
}

HBRUSH WINAPI CreateSolidBrush(COLORREF color)
{
    gdi::GdiState& state = State();
    Lock lock(state.mutex);
    // The mask keeps the three colour bytes and drops the COLORREF's high byte.
    return static_cast<HBRUSH>(state.Add(BrushObject{false, color & 0xFFFFFF}, "CreateSolidBrush"));
}

HBRUSH WINAPI CreateBrushIndirect(CONST LOGBRUSH* plbrush)
{
    if (!plbrush || (plbrush->lbStyle != BS_SOLID && plbrush->lbStyle != BS_NULL)) {
        return nullptr;
    }
    gdi::GdiState& state = State();
    Lock lock(state.mutex);
    return static_cast<HBRUSH>(
        state.Add(BrushObject{plbrush->lbStyle == BS_NULL, plbrush->lbColor & 0xFFFFFF},
                  "CreateBrushIndirect"));
}

HPEN WINAPI CreatePen(int iStyle, int cWidth, COLORREF color)
{
    const UINT style = static_cast<UINT>(iStyle) & PS_STYLE_MASK;
    if (style != PS_SOLID && style != PS_NULL && style != PS_INSIDEFRAME) {
        return nullptr;
    }
    PenObject pen;
    pen.null = style == PS_NULL;
    // Zero and negative widths become 1, so a stored pen is at least one pixel wide.
    pen.width = std::max(cWidth, 1);
    pen.color = color & 0xFFFFFF;
    pen.style = style;
    return AddPen(pen, "CreatePen");
}

HPEN WINAPI ExtCreatePen(DWORD iPenStyle, DWORD cWidth, CONST LOGBRUSH* plbrush, DWORD cStyle,
                         CONST DWORD* pstyle)
{
    const UINT style = iPenStyle & PS_STYLE_MASK;
    const bool geometric = (iPenStyle & PS_TYPE_MASK) == PS_GEOMETRIC;
    // Dash arrays are refused, and a pen that is not geometric must have a width of exactly 1.
    // plbrush is tested first because later conditions read through it.
    if (!plbrush || cStyle != 0 || pstyle || (style != PS_SOLID && style != PS_NULL) ||
        (!geometric && cWidth != 1) ||
        (plbrush->lbStyle != BS_SOLID && plbrush->lbStyle != BS_NULL)) {
        return nullptr;
    }
    PenObject pen;
    // Either a null style or a null brush makes the pen draw nothing.
    pen.null = style == PS_NULL || plbrush->lbStyle == BS_NULL;
    pen.width = std::max<int>(static_cast<int>(cWidth), 1);
    pen.color = plbrush->lbColor & 0xFFFFFF;
    // The whole style word is kept, including the type bits, whereas CreatePen stores only the
    // masked style.
    pen.style = iPenStyle;
    pen.extended = true;
    pen.brushStyle = plbrush->lbStyle;
    return AddPen(pen, "ExtCreatePen");
}

HFONT WINAPI CreateFontIndirectW(CONST LOGFONTW* lplf)
{
    if (!lplf) {
        return nullptr;
    }
    FontObject font;
    font.logFont = *lplf;
    // The caller's array may be filled to its last element, so a terminator is forced before the
    // name is used as a string.
    font.logFont.lfFaceName[LF_FACESIZE - 1] = 0;
    gdi::GdiState& state = State();
    Lock lock(state.mutex);
    return static_cast<HFONT>(state.Add(std::move(font), "CreateFont"));
}

HFONT WINAPI CreateFontW(int cHeight, int cWidth, int cEscapement, int cOrientation, int cWeight,
                         DWORD bItalic, DWORD bUnderline, DWORD bStrikeOut, DWORD iCharSet,
                         DWORD iOutPrecision, DWORD iClipPrecision, DWORD iQuality,
                         DWORD iPitchAndFamily, LPCWSTR pszFaceName)
{
    LOGFONTW font{};
    font.lfHeight = cHeight;
    font.lfWidth = cWidth;
    font.lfEscapement = cEscapement;
    font.lfOrientation = cOrientation;
    font.lfWeight = cWeight;
    font.lfItalic = static_cast<BYTE>(bItalic);
    font.lfUnderline = static_cast<BYTE>(bUnderline);
    font.lfStrikeOut = static_cast<BYTE>(bStrikeOut);
    font.lfCharSet = static_cast<BYTE>(iCharSet);
    font.lfOutPrecision = static_cast<BYTE>(iOutPrecision);
    font.lfClipPrecision = static_cast<BYTE>(iClipPrecision);
    font.lfQuality = static_cast<BYTE>(iQuality);
    font.lfPitchAndFamily = static_cast<BYTE>(iPitchAndFamily);
    if (pszFaceName) {
        // At most LF_FACESIZE - 1 characters are copied. The zero-initialised record supplies the
        // terminator when a longer name is cut.
        std::wcsncpy(font.lfFaceName, pszFaceName, LF_FACESIZE - 1);
    }
    // CreateFontIndirectW takes the lock, so none is taken here.
    return CreateFontIndirectW(&font);
}

DWORD WINAPI GetSysColor(int nIndex)
{
    // An index without a system colour gives 0, which is also the value for black, so callers
    // cannot tell the two apart.
    return gdi::SystemColor(nIndex).value_or(0);
}

HBRUSH WINAPI GetSysColorBrush(int nIndex)
{
    gdi::GdiState& state = State();
    Lock lock(state.mutex);
    return state.SysColorBrush(nIndex);
}

} // extern "C"
