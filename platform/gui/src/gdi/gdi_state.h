// The GDI objects of the simulated machine: one handle table for bitmaps,
// brushes, pens, fonts and DCs, the stock objects, the screen, and the
// problems a test leaves behind. Every entry point takes the one lock.
#pragma once

#include "gdi/font_face.h"
#include "gdi/surface.h"

#include <gui/window_paint.h>
#include <windows.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace gdi {

struct BitmapObject
{
    Surface surface;
    int bitCount = 32;
    HDC selectedInto = nullptr;
};

struct BrushObject
{
    bool hollow = false;
    COLORREF color = 0;
};

struct PenObject
{
    bool null = false;
    int width = 1;
    COLORREF color = 0;
    UINT style = PS_SOLID;
    bool extended = false;
    UINT brushStyle = BS_SOLID;
};

struct FontObject
{
    LOGFONTW logFont{};
    // Opened at first use; null when no font file is installed.
    std::shared_ptr<FontInstance> instance;
    bool opened = false;
};

enum class DcKind
{
    Memory,
    WindowClient, // GetDC
    Screen,       // GetDC(NULL)
    Paint,        // BeginPaint
};

struct DcObject
{
    DcKind kind = DcKind::Memory;
    HWND hwnd = nullptr;
    HBITMAP bitmap = nullptr;
    HBITMAP defaultBitmap = nullptr; // a memory DC's own 1 x 1 monochrome bitmap
    HBRUSH brush = nullptr;
    HPEN pen = nullptr;
    HFONT font = nullptr;
    COLORREF textColor = RGB(0, 0, 0);
    COLORREF backColor = RGB(255, 255, 255);
    int backMode = OPAQUE;
    UINT textAlign = TA_LEFT | TA_TOP;
    int stretchMode = BLACKONWHITE;
    POINT position = {0, 0};
    std::optional<Box> clip;      // IntersectClipRect, in DC coordinates
    std::optional<Box> paintClip; // BeginPaint's rectangle, in DC coordinates
};

using ObjectData = std::variant<BitmapObject, BrushObject, PenObject, FontObject, DcObject>;

struct Object
{
    ObjectData data;
    bool stock = false;
    std::string origin; // the call that made it, for the leak report
};

// A DC's drawing target: the surface, where DC coordinates (0, 0) lie on it,
// and the clip in surface coordinates.
struct DrawTarget
{
    Surface* surface = nullptr;
    int originX = 0;
    int originY = 0;
    ClipList clip;
};

class GdiState
{
public:
    std::mutex mutex;

    Object* Find(HANDLE handle);
    template <typename T> T* FindAs(HANDLE handle)
    {
        Object* object = Find(handle);
        return object ? std::get_if<T>(&object->data) : nullptr;
    }
    HANDLE Add(ObjectData data, std::string origin, bool stock = false);
    void Remove(HANDLE handle);

    HGDIOBJ Stock(int index) const;
    HBRUSH SysColorBrush(int index) const;
    Surface& Screen() { return m_screen; }

    void Problem(std::string text) { m_problems.push_back(std::move(text)); }
    void CollectProblems(std::vector<std::string>& problems) const;
    void Reset();

    // The target of `dc` now, or nullopt when it draws nowhere (a window
    // that no longer exists).
    std::optional<DrawTarget> TargetOf(HDC dc);

    const std::map<uintptr_t, Object>& Objects() const { return m_objects; }

private:
    void MakeStockObjects();

    std::map<uintptr_t, Object> m_objects;
    uintptr_t m_nextSerial = 1;
    std::map<int, HGDIOBJ> m_stock;
    std::vector<HBRUSH> m_sysColorBrushes;
    std::vector<std::string> m_problems;
    Surface m_screen;
};

GdiState& State();

using Lock = std::lock_guard<std::mutex>;

// Colour conversions between COLORREF (0x00BBGGRR) and pixels.
inline Pixel ToPixel(COLORREF color)
{
    return ((color & 0xFF) << 16) | (color & 0xFF00) | ((color >> 16) & 0xFF);
}
inline COLORREF ToColorRef(Pixel pixel)
{
    return ((pixel & 0xFF) << 16) | (pixel & 0xFF00) | ((pixel >> 16) & 0xFF);
}

// The system colour of `index`, or nullopt for an unknown index.
std::optional<COLORREF> SystemColor(int index);

// A brush handle as FillRect takes it: a brush, or a system colour index
// plus 1. Nullopt for a hollow brush or an unknown handle.
std::optional<COLORREF> BrushColor(GdiState& state, HBRUSH brush);

// The font a DC draws with, opened on first use.
FontInstance* FontOf(GdiState& state, DcObject& dc);

} // namespace gdi
