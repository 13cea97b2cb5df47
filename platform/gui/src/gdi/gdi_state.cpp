/*
 * Keeps the handle table, stock objects and screen of the simulated GDI, and registers them as a
 * part of the machine during static initialisation. State builds the one table on first use; Add
 * hands out handles, Find resolves them, and TargetOf turns a DC handle into the surface, origin
 * and clip to draw with. BrushColor and FontOf resolve what a DC paints with. GdiState's own
 * methods do not lock, so callers must hold its mutex, as ResetGdi, CollectGdiProblems and
 * ScreenSize do. The window geometry lives outside the table and survives a reset.
 */
#include "gdi/gdi_state.h"

#include <gui/window_paint.h>
#include <sim/machine.h>

#include <cstdio>
#include <iterator>

namespace gdi {
namespace {

constexpr int kDefaultScreenWidth = 1280;
constexpr int kDefaultScreenHeight = 800;
// Handles step by 16 so that they never look like small integers (system
// colour indices plus 1, resource numbers).
constexpr uintptr_t kHandleStep = 16;

// The default colours of Windows 10, by COLOR_ index; index 25 is unused.
constexpr COLORREF kSystemColors[] = {
    RGB(200, 200, 200), RGB(0, 0, 0),       RGB(153, 180, 209), RGB(191, 205, 219),
    RGB(240, 240, 240), RGB(255, 255, 255), RGB(100, 100, 100), RGB(0, 0, 0),
    RGB(0, 0, 0),       RGB(0, 0, 0),       RGB(180, 180, 180), RGB(244, 247, 252),
    RGB(171, 171, 171), RGB(0, 120, 215),   RGB(255, 255, 255), RGB(240, 240, 240),
    RGB(160, 160, 160), RGB(109, 109, 109), RGB(0, 0, 0),       RGB(0, 0, 0),
    RGB(255, 255, 255), RGB(105, 105, 105), RGB(227, 227, 227), RGB(0, 0, 0),
    RGB(255, 255, 225), RGB(0, 0, 0),       RGB(0, 102, 204),   RGB(185, 209, 234),
    RGB(215, 228, 242), RGB(0, 120, 215),   RGB(240, 240, 240),
};
// The colour table keeps a placeholder at this index so that later entries stay in line with their
// COLOR_ numbers; lookups treat it as unknown.
constexpr int kUnusedSystemColor = 25;

// The stock bitmap every memory DC starts with.
constexpr int kDefaultBitmapIndex = 21;

// Until SetWindowGeometry installs a callback, TargetOf finds no target for window and paint DCs.
gui::WindowGeometry g_geometry{};

Box ToBox(const RECT& rect)
{
    return {rect.left, rect.top, rect.right, rect.bottom};
}

LOGFONTW StockFont(LONG height, LONG weight, const wchar_t* face)
{
    LOGFONTW font{};
    font.lfHeight = height;
    font.lfWeight = weight;
    // Stops one short of the array, whose zeroed last element then ends the name however long the
    // source is.
    for (int i = 0; face[i] != 0 && i < LF_FACESIZE - 1; ++i) {
        font.lfFaceName[i] = face[i];
    }
    return font;
}

std::string Describe(const Object& object)
{
    char text[160];
    if (const auto* bitmap = std::get_if<BitmapObject>(&object.data)) {
        std::snprintf(text, sizeof text, "bitmap %d x %d, %d bpp", bitmap->surface.Width(),
                      bitmap->surface.Height(), bitmap->bitCount);
    } else if (const auto* brush = std::get_if<BrushObject>(&object.data)) {
        std::snprintf(text, sizeof text, "brush 0x%06X", brush->color);
    } else if (const auto* pen = std::get_if<PenObject>(&object.data)) {
        std::snprintf(text, sizeof text, "pen 0x%06X width %d", pen->color, pen->width);
    } else if (const auto* font = std::get_if<FontObject>(&object.data)) {
        std::string face;
        // Characters outside ASCII become '?', which keeps the report plain text.
        for (const wchar_t* c = font->logFont.lfFaceName; *c; ++c) {
            face += static_cast<char>(*c < 128 ? *c : '?');
        }
        std::snprintf(text, sizeof text, "font \"%s\" height %d", face.c_str(),
                      font->logFont.lfHeight);
    } else {
        std::snprintf(text, sizeof text, "DC");
    }
    return text;
}

} // namespace

GdiState& State()
{
    // Allocated once and never deleted, so it stays usable while other static objects are being
    // destroyed. Reset runs before the first caller sees it, so the stock objects already exist.
    static GdiState* state = [] {
        auto* created = new GdiState;
        created->Reset();
        return created;
    }();
    return *state;
}

// The pointer leads into the table and stays good while other objects are added, but not after
// Remove of this handle or a Reset.
Object* GdiState::Find(HANDLE handle)
{
    const auto found = m_objects.find(reinterpret_cast<uintptr_t>(handle));
    return found == m_objects.end() ? nullptr : &found->second;
}

HANDLE GdiState::Add(ObjectData data, std::string origin, bool stock)
{
    // Reset does not rewind the serial, so a handle kept from before a reset finds nothing instead
    // of reaching a newer object.
    const uintptr_t value = m_nextSerial++ * kHandleStep;
    m_objects.emplace(value, Object{std::move(data), stock, std::move(origin)});
    return reinterpret_cast<HANDLE>(value);
}

void GdiState::Remove(HANDLE handle)
{
    m_objects.erase(reinterpret_cast<uintptr_t>(handle));
}

HGDIOBJ GdiState::Stock(int index) const
{
    const auto found = m_stock.find(index);
    return found == m_stock.end() ? nullptr : found->second;
}

HBRUSH GdiState::SysColorBrush(int index) const
{
    if (index < 0 || index >= static_cast<int>(m_sysColorBrushes.size())) {
        return nullptr;
    }
    return m_sysColorBrushes[index];
}

// Everything made here carries the stock flag, which keeps it out of the leak report.
void GdiState::MakeStockObjects()
{
    const auto brush = [&](int index, bool hollow, COLORREF color) {
        m_stock[index] = Add(BrushObject{hollow, color}, "GetStockObject", true);
    };
    brush(WHITE_BRUSH, false, RGB(255, 255, 255));
    brush(LTGRAY_BRUSH, false, RGB(192, 192, 192));
    brush(GRAY_BRUSH, false, RGB(128, 128, 128));
    brush(DKGRAY_BRUSH, false, RGB(64, 64, 64));
    brush(BLACK_BRUSH, false, RGB(0, 0, 0));
    brush(NULL_BRUSH, true, 0);
    const auto pen = [&](int index, bool null, COLORREF color) {
        PenObject object;
        object.null = null;
        object.color = color;
        object.style = null ? PS_NULL : PS_SOLID;
        m_stock[index] = Add(object, "GetStockObject", true);
    };
    pen(WHITE_PEN, false, RGB(255, 255, 255));
    pen(BLACK_PEN, false, RGB(0, 0, 0));
    pen(NULL_PEN, true, 0);
    // A positive height asks for a 16-pixel cell, while the negative one below asks for 11 pixels
    // per em. FW_BOLD is above the 600 at which FontInstance::Open picks a bold file.
    m_stock[SYSTEM_FONT] =
        Add(FontObject{StockFont(16, FW_BOLD, L"System"), nullptr, false}, "GetStockObject", true);
    m_stock[DEFAULT_GUI_FONT] =
        Add(FontObject{StockFont(-11, FW_NORMAL, L"MS Shell Dlg"), nullptr, false},
            "GetStockObject", true);
    BitmapObject bitmap;
    bitmap.surface = Surface(1, 1, true, kBlack);
    bitmap.bitCount = 1;
    m_stock[kDefaultBitmapIndex] = Add(std::move(bitmap), "CreateCompatibleDC", true);
    // Reset leaves this list alone, so it is emptied here; otherwise dead handles from the
    // previous run would keep the front places and answer SysColorBrush.
    m_sysColorBrushes.clear();
    for (int index = 0; index < static_cast<int>(std::size(kSystemColors)); ++index) {
        m_sysColorBrushes.push_back(
            index == kUnusedSystemColor
                ? nullptr
                : static_cast<HBRUSH>(
                      Add(BrushObject{false, kSystemColors[index]}, "GetSysColorBrush", true)));
    }
}

// The table must be emptied before the stock objects are added, or they would be erased with the
// rest. Pointers obtained from Find or FindAs are dead afterwards; fonts opened by FontOf stay
// cached.
void GdiState::Reset()
{
    m_objects.clear();
    m_stock.clear();
    m_problems.clear();
    MakeStockObjects();
    m_screen = Surface(kDefaultScreenWidth, kDefaultScreenHeight, false,
                       ToPixel(kSystemColors[COLOR_DESKTOP]));
}

// Appends to the caller's list: first the recorded problems, then each remaining object that is
// not stock. The map is ordered by handle and handles grow, so leaks come out in order of
// creation.
void GdiState::CollectProblems(std::vector<std::string>& problems) const
{
    for (const std::string& problem : m_problems) {
        problems.push_back(problem);
    }
    char handle[32];
    for (const auto& [value, object] : m_objects) {
        if (object.stock) {
            continue;
        }
        std::snprintf(handle, sizeof handle, "0x%lx", static_cast<unsigned long>(value));
        const auto* dc = std::get_if<DcObject>(&object.data);
        if (!dc) {
            problems.push_back("GDI object leaked: " + Describe(object) + " " + handle + " from " +
                               object.origin);
        } else if (dc->kind == DcKind::Memory) {
            problems.push_back(std::string("memory DC not deleted: ") + handle + " from " +
                               object.origin);
        } else {
            problems.push_back(std::string("DC not released: ") + handle + " from " +
                               object.origin);
        }
    }
}

// Worked out afresh on every call, so a window that moved or was covered is seen at once. Nullopt
// means there is nowhere to draw; a fully hidden window still gives a target, only with an empty
// clip. The surface pointer is borrowed from the table or the screen.
std::optional<DrawTarget> GdiState::TargetOf(HDC handle)
{
    DcObject* dc = FindAs<DcObject>(handle);
    if (!dc) {
        return std::nullopt;
    }
    DrawTarget target;
    ClipList area;
    if (dc->kind == DcKind::Memory) {
        auto* bitmap = FindAs<BitmapObject>(dc->bitmap);
        if (!bitmap) {
            return std::nullopt;
        }
        target.surface = &bitmap->surface;
        area.push_back(bitmap->surface.Bounds());
    } else if (dc->kind == DcKind::Screen) {
        target.surface = &m_screen;
        area.push_back(m_screen.Bounds());
    } else {
        if (!g_geometry.areaOf) {
            return std::nullopt;
        }
        const gui::WindowDrawArea window = g_geometry.areaOf(dc->hwnd, true);
        if (!window.exists) {
            return std::nullopt;
        }
        target.surface = &m_screen;
        target.originX = window.origin.x;
        target.originY = window.origin.y;
        // The visible rectangles are in screen coordinates and may reach past its edge, so each is
        // cut to the screen and dropped when nothing is left.
        for (const RECT& rect : window.visible) {
            const Box box = Intersect(ToBox(rect), m_screen.Bounds());
            if (!box.Empty()) {
                area.push_back(box);
            }
        }
    }
    for (const std::optional<Box>& limit : {dc->clip, dc->paintClip}) {
        if (!limit) {
            continue;
        }
        // Both limits are in DC coordinates and must be moved before comparing. With the origin at
        // (100, 50), a clip of (0, 0, 20, 10) becomes (100, 50, 120, 60). Each limit narrows what
        // the other left, so only their common part remains.
        const Box onSurface = Offset(*limit, target.originX, target.originY);
        ClipList narrowed;
        for (const Box& box : area) {
            const Box part = Intersect(box, onSurface);
            if (!part.Empty()) {
                narrowed.push_back(part);
            }
        }
        area = std::move(narrowed);
    }
    target.clip = std::move(area);
    return target;
}

std::optional<COLORREF> SystemColor(int index)
{
    if (index < 0 || index >= static_cast<int>(std::size(kSystemColors)) ||
        index == kUnusedSystemColor) {
        return std::nullopt;
    }
    return kSystemColors[index];
}

std::optional<COLORREF> BrushColor(GdiState& state, HBRUSH brush)
{
    const uintptr_t value = reinterpret_cast<uintptr_t>(brush);
    // Small values are colour indices plus 1: COLOR_WINDOW + 1 is 6, which gives index 5, white.
    if (value > 0 && value <= std::size(kSystemColors)) {
        return SystemColor(static_cast<int>(value) - 1);
    }
    const BrushObject* object = state.FindAs<BrushObject>(brush);
    if (!object || object->hollow) {
        return std::nullopt;
    }
    return object->color;
}

// Two caches work together: each font object remembers its instance, and objects with equal
// requests share one, along with its rendered glyphs. The result is null when the DC's font handle
// is unknown or no file opens.
FontInstance* FontOf(GdiState& state, DcObject& dc)
{
    auto* font = state.FindAs<FontObject>(dc.font);
    if (!font) {
        return nullptr;
    }
    if (!font->opened) {
        // Outlives Reset, so later runs reuse the opened faces.
        static std::map<FontRequest, std::shared_ptr<FontInstance>> opened;
        FontRequest request;
        request.height = font->logFont.lfHeight;
        // A weight of 0 means "don't care" and is turned into normal, so both share one cache
        // entry.
        request.weight = font->logFont.lfWeight == 0 ? FW_NORMAL : font->logFont.lfWeight;
        request.italic = font->logFont.lfItalic != 0;
        request.smoothing = font->logFont.lfQuality == NONANTIALIASED_QUALITY
                                ? Smoothing::Never
                                : Smoothing::AsTheFontAsks;
        request.face = font->logFont.lfFaceName;
        auto& instance = opened[request];
        // A failed open leaves the shared entry null, so another font object with the same request
        // tries again, while this one is marked opened and does not.
        if (!instance) {
            instance = FontInstance::Open(request);
        }
        font->instance = instance;
        font->opened = true;
    }
    return font->instance.get();
}

namespace {

// The mutex is not recursive: Reset must stay free of locking, and this must not be called with
// the mutex held.
void ResetGdi()
{
    GdiState& state = State();
    Lock lock(state.mutex);
    state.Reset();
}

void CollectGdiProblems(std::vector<std::string>& problems)
{
    GdiState& state = State();
    Lock lock(state.mutex);
    state.CollectProblems(problems);
}

bool AddGdiPart()
{
    sim::AddMachinePart({"gdi", sim::MachineLayer::Gui, &ResetGdi, &CollectGdiProblems});
    return true;
}

// Exists for its initialiser, which registers the two callbacks during static initialisation; the
// state itself is built when first needed.
const bool g_gdiPartAdded = AddGdiPart();

} // namespace

} // namespace gdi

namespace gui {

void SetWindowGeometry(const WindowGeometry& geometry)
{
    gdi::g_geometry = geometry;
}

WindowGeometry CurrentWindowGeometry()
{
    return gdi::g_geometry;
}

// Takes the lock itself, so a thread that already holds it must not call this.
SIZE ScreenSize()
{
    gdi::GdiState& state = gdi::State();
    gdi::Lock lock(state.mutex);
    return {state.Screen().Width(), state.Screen().Height()};
}

} // namespace gui
