// Faces from packaged fonts, rasterised with FreeType at the pixel size a
// logical font asks for. Windows faces are mapped onto metric-compatible
// ones: "Arial" and the other sans-serif faces onto Liberation Sans,
// "Times New Roman" onto Liberation Serif, "Courier New" onto Liberation
// Mono.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace gdi {

// How glyph edges are drawn, from LOGFONT's lfQuality: one-bit glyphs
// (NONANTIALIASED_QUALITY), else greyscale where the font's gasp table asks
// for it at the size, as standard font smoothing does (small sizes of most
// faces are drawn one-bit, even for ANTIALIASED_QUALITY).
enum class Smoothing
{
    Never,
    AsTheFontAsks,
};

struct FontRequest
{
    int height = 0; // LOGFONT's lfHeight: < 0 character height, > 0 cell height, 0 default
    int weight = 400;
    bool italic = false;
    Smoothing smoothing = Smoothing::AsTheFontAsks;
    std::wstring face;

    bool operator<(const FontRequest& other) const;
};

// What GetTextMetrics reports, in pixels.
struct FontMetrics
{
    int ascent = 0;
    int descent = 0;
    int height = 0;
    int internalLeading = 0;
    int externalLeading = 0;
    int averageCharWidth = 0;
    int maxCharWidth = 0;
    int underlineOffset = 0; // below the baseline
    int underlineThickness = 1;
    bool fixedPitch = false;
};

// One glyph's coverage: `width` x `height` bytes, 0..255, placed with its
// top-left corner at (pen x + left, baseline - top). `advance` is the width
// GDI reports (the unhinted width rounded); one-bit glyphs move the pen by
// their hinted width instead, as GDI draws them.
struct Glyph
{
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    int advance = 0;
    int penAdvance = 0;
    std::vector<uint8_t> coverage;
};

class FontInstance
{
public:
    // Null when no font file could be opened.
    static std::shared_ptr<FontInstance> Open(const FontRequest& request);
    ~FontInstance();

    const FontMetrics& Metrics() const { return m_metrics; }
    const Glyph& GlyphOf(wchar_t ch);
    int Advance(wchar_t ch) { return GlyphOf(ch).advance; }
    // The packaged file the face came from.
    const std::string& Path() const { return m_path; }

private:
    FontInstance() = default;

    struct Face;
    std::unique_ptr<Face> m_face;
    std::string m_path;
    bool m_antialiased = true;
    FontMetrics m_metrics;
    std::map<wchar_t, Glyph> m_glyphs;
};

// The font file standing in for a Windows face, or "" when none is installed.
std::string FontFileFor(const std::wstring& face, bool bold, bool italic);

} // namespace gdi
