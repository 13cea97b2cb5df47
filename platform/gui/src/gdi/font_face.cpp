/*
 * Turns a logical font request into an opened FreeType face with Windows-style metrics, and
 * rasterises its characters on demand. FontFileFor sorts the face name into one of three families
 * and looks for a file at fixed paths, then through fontconfig. Open loads that file, searches for
 * the pixel size and fills in the metrics; GlyphOf renders at the size Open left set on the face
 * and caches each result in the instance. All instances share one FreeType library handle, and
 * nothing here takes a lock, so callers must serialise access.
 */
#include "gdi/font_face.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_GASP_H
#include FT_TRUETYPE_TABLES_H
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <cwctype>
#include <tuple>
#include <unistd.h>

namespace gdi {
namespace {

// The cell height of a font whose LOGFONT height is 0.
constexpr int kDefaultCellHeight = 16;
// Coverage below this (of 255) is not drawn at all.
constexpr uint8_t kFaintestCoverage = 32;

enum class Family
{
    Sans,
    Serif,
    Mono,
};

std::wstring Lower(const std::wstring& text)
{
    std::wstring lower = text;
    for (wchar_t& ch : lower) {
        ch = static_cast<wchar_t>(std::towlower(ch));
    }
    return lower;
}

// Only whole names match, whatever their case: "COURIER NEW" gives Mono, while an empty or
// unlisted name falls through to Sans.
Family FamilyOf(const std::wstring& face)
{
    const std::wstring name = Lower(face);
    if (name == L"times new roman" || name == L"times" || name == L"serif") {
        return Family::Serif;
    }
    if (name == L"courier new" || name == L"courier" || name == L"consolas" ||
        name == L"lucida console" || name == L"fixedsys" || name == L"monospace") {
        return Family::Mono;
    }
    return Family::Sans;
}

const char* FamilyName(Family family)
{
    switch (family) {
    case Family::Serif: return "Liberation Serif";
    case Family::Mono: return "Liberation Mono";
    case Family::Sans: break;
    }
    return "Liberation Sans";
}

// Serif, bold and upright gives "LiberationSerif-Bold.ttf". An empty result means neither
// directory holds a readable copy, which sends FontFileFor on to fontconfig.
std::string PackagedPath(Family family, bool bold, bool italic)
{
    std::string file = family == Family::Serif  ? "LiberationSerif"
                       : family == Family::Mono ? "LiberationMono"
                                                : "LiberationSans";
    file += bold && italic ? "-BoldItalic.ttf"
            : bold         ? "-Bold.ttf"
            : italic       ? "-Italic.ttf"
                           : "-Regular.ttf";
    for (const char* dir :
         {"/usr/share/fonts/truetype/liberation2/", "/usr/share/fonts/truetype/liberation/"}) {
        const std::string path = dir + file;
        if (access(path.c_str(), R_OK) == 0) {
            return path;
        }
    }
    return {};
}

// Elsewhere than Debian the packaged path may differ; fontconfig knows it.
std::string FontconfigPath(Family family, bool bold, bool italic)
{
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(FamilyName(family)));
    FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    // FcFontMatch expects both substitutions to have been applied to the pattern; they add the
    // configured aliases and fill in unset properties.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    std::string path;
    FcChar8* file = nullptr;
    // The match is the closest font fontconfig knows, so it may belong to another family. The file
    // string belongs to the match and has to be copied before the match is destroyed.
    if (match && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
        path = reinterpret_cast<const char*>(file);
    }
    if (match) {
        FcPatternDestroy(match);
    }
    FcPatternDestroy(pattern);
    return path;
}

FT_Library Library()
{
    // Initialised once, on the first call. A failed start leaves the handle null for good, and
    // Open then returns null for every request.
    static FT_Library library = [] {
        FT_Library created = nullptr;
        FT_Init_FreeType(&created);
        return created;
    }();
    return library;
}

int Round(double value)
{
    return static_cast<int>(std::lround(value));
}

} // namespace

// Owns the FreeType face. The null test covers an instance dropped because FT_New_Face failed.
struct FontInstance::Face
{
    FT_Face face = nullptr;
    ~Face()
    {
        if (face) {
            FT_Done_Face(face);
        }
    }
};

// Every field takes part, since requests serve as map keys: two that differ only in smoothing must
// not share an instance, because the glyphs differ.
bool FontRequest::operator<(const FontRequest& other) const
{
    return std::tie(height, weight, italic, smoothing, face) <
           std::tie(other.height, other.weight, other.italic, other.smoothing, other.face);
}

std::string FontFileFor(const std::wstring& face, bool bold, bool italic)
{
    const Family family = FamilyOf(face);
    std::string path = PackagedPath(family, bold, italic);
    if (path.empty()) {
        path = FontconfigPath(family, bold, italic);
    }
    return path;
}

std::shared_ptr<FontInstance> FontInstance::Open(const FontRequest& request)
{
    const std::string path = FontFileFor(request.face, request.weight >= 600, request.italic);
    FT_Library library = Library();
    if (path.empty() || !library) {
        return nullptr;
    }
    // The constructor is private, so std::make_shared could not reach it.
    std::shared_ptr<FontInstance> font(new FontInstance);
    font->m_face = std::make_unique<Face>();
    if (FT_New_Face(library, path.c_str(), 0, &font->m_face->face) != 0) {
        return nullptr;
    }
    font->m_path = path;
    FT_Face face = font->m_face->face;
    const double unitsPerEm = face->units_per_EM;
    double winAscent = face->ascender;
    // FreeType's descender is negative below the baseline, while usWinDescent counts downwards as
    // a positive number; hence the sign change here only.
    double winDescent = -face->descender;
    double averageWidth = face->max_advance_width / 2.0;
    if (const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2))) {
        winAscent = os2->usWinAscent;
        winDescent = os2->usWinDescent;
        averageWidth = os2->xAvgCharWidth;
    }
    // Negative heights name the em, positive ones the cell (ascent + descent).
    // GDI scales outlines to whole pixels per em and takes the largest size
    // that does not exceed the request.
    const int height = request.height == 0 ? kDefaultCellHeight : request.height;
    int pixelsPerEm = height < 0 ? -height : 1;
    // Ascent and descent are rounded separately, just as the metrics below round them, so the size
    // found agrees with the reported height. With 2048 units per em, ascent 1854 and descent 434,
    // a cell of 16 gives 14 pixels per em: 13 + 3 fits, while 15 would need 14 + 3 = 17.
    const auto cellAt = [&](int ppem) {
        return Round(winAscent * ppem / unitsPerEm) + Round(winDescent * ppem / unitsPerEm);
    };
    while (height > 0 && cellAt(pixelsPerEm + 1) <= height) {
        ++pixelsPerEm;
    }
    const double scale = pixelsPerEm / unitsPerEm;
    // GlyphOf relies on this size staying set on the face. A width of 0 means the same as the
    // height.
    FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixelsPerEm));
    const FT_Int gasp = FT_Get_Gasp(face, static_cast<FT_UInt>(pixelsPerEm));
    font->m_antialiased = request.smoothing == Smoothing::AsTheFontAsks &&
                          (gasp == FT_GASP_NO_TABLE || (gasp & FT_GASP_DO_GRAY) != 0);

    FontMetrics& m = font->m_metrics;
    m.ascent = Round(winAscent * scale);
    m.descent = Round(winDescent * scale);
    m.height = m.ascent + m.descent;
    m.internalLeading = std::max(0, m.height - Round(unitsPerEm * scale));
    // The line gap counts only as far as the Windows cell does not already take it up. With
    // ascender 1854, descender -434, line height 2355 and an equal Windows cell, 67 units remain:
    // 1 pixel at 32 pixels per em, none at 14.
    const double lineGap = face->height - (face->ascender - face->descender);
    const double extra = lineGap - ((winAscent + winDescent) - (face->ascender - face->descender));
    m.externalLeading = std::max(0, Round(extra * scale));
    m.averageCharWidth = Round(averageWidth * scale);
    m.maxCharWidth = Round(face->max_advance_width * scale);
    m.underlineOffset = std::max(1, Round(-face->underline_position * scale));
    m.underlineThickness = std::max(1, Round(face->underline_thickness * scale));
    m.fixedPitch = FT_IS_FIXED_WIDTH(face);
    return font;
}

// Defined here because the unique_ptr needs the complete Face type to destroy it.
FontInstance::~FontInstance() = default;

const Glyph& FontInstance::GlyphOf(wchar_t ch)
{
    const auto found = m_glyphs.find(ch);
    if (found != m_glyphs.end()) {
        return found->second;
    }
    // The empty glyph enters the cache before rendering, so a character that fails is not tried
    // again and has zero width. Map nodes do not move, so returned references survive later
    // insertions.
    Glyph& glyph = m_glyphs[ch];
    FT_Face face = m_face->face;
    const FT_Int32 target = m_antialiased ? FT_LOAD_TARGET_NORMAL : FT_LOAD_TARGET_MONO;
    if (FT_Load_Char(face, static_cast<FT_ULong>(ch), FT_LOAD_DEFAULT | target) != 0 ||
        FT_Render_Glyph(face->glyph, m_antialiased ? FT_RENDER_MODE_NORMAL : FT_RENDER_MODE_MONO) !=
            0) {
        return glyph;
    }
    const FT_GlyphSlot slot = face->glyph;
    const FT_Bitmap& bitmap = slot->bitmap;
    glyph.advance = static_cast<int>(std::lround(slot->linearHoriAdvance / 65536.0));
    // The hinted advance is in 64ths of a pixel, and adding 32 rounds it: 480 (7.5 pixels) becomes
    // 8.
    glyph.penAdvance =
        m_antialiased ? glyph.advance : static_cast<int>((slot->advance.x + 32) >> 6);
    glyph.left = slot->bitmap_left;
    glyph.top = slot->bitmap_top;
    glyph.width = static_cast<int>(bitmap.width);
    glyph.height = static_cast<int>(bitmap.rows);
    glyph.coverage.resize(static_cast<size_t>(glyph.width) * glyph.height);
    for (int y = 0; y < glyph.height; ++y) {
        const unsigned char* row = bitmap.buffer + static_cast<ptrdiff_t>(y) * bitmap.pitch;
        for (int x = 0; x < glyph.width; ++x) {
            const bool mono = bitmap.pixel_mode == FT_PIXEL_MODE_MONO;
            // One-bit rows pack eight pixels to a byte, leftmost in the highest bit: x = 10 is bit
            // 5 of byte 1.
            const uint8_t value = mono ? ((row[x / 8] >> (7 - x % 8)) & 1 ? 255 : 0) : row[x];
            // GDI draws greyscale glyphs in 17 levels and leaves out the
            // lowest two (under an eighth covered), so faint fringes vanish;
            // the levels and GDI's gamma are not modelled.
            glyph.coverage[static_cast<size_t>(y) * glyph.width + x] =
                !mono && value < kFaintestCoverage ? 0 : value;
        }
    }
    return glyph;
}

} // namespace gdi
