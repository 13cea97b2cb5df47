// One port of the patch-bay: a column of source jacks and, 39 pixels to its
// right, a column of target jacks, with their hit rectangles, their
// highlight flags and their images.
#pragma once

#include <windows.h>

#include <vector>

// How a patch-bay lays out and draws its jacks; the routing popup and the
// simple popup differ only here.
struct PatchJackStyle
{
    int width; // of the hit rectangle
    int height;
    int pitch;        // from one jack's top to the next
    int groupSize;    // after every groupSize jacks ...
    int groupGap;     // ... this many pixels more
    int targetOffset; // of the target column from the source column
    int centreBias;   // added to the rectangle's midpoint for a cable's end
    POINT image;      // top-left of the jack image inside the rectangle
};

extern const PatchJackStyle g_PatchJacks;       // 23 x 12, every 23 pixels
extern const PatchJackStyle g_PatchJacksSimple; // 17 x 17, a gap after every eighth

class CPatchPort
{
public:
    CPatchPort(int sourceCount, int targetCount, int x, int y, HBITMAP litBitmap,
               HBITMAP jackBitmap, const PatchJackStyle& style = g_PatchJacks);
    CPatchPort(const CPatchPort&) = delete;
    CPatchPort& operator=(const CPatchPort&) = delete;

    bool HitTest(int x, int y, int& side, int& jack) const;
    // False, and nothing written, for a jack the port does not have.
    bool GetJackCentre(int side, int jack, int& x, int& y) const;
    bool HasJack(int side, int jack) const;
    const RECT& Bounds() const { return m_bounds; }

    void DrawJacks(HDC hdc);
    void DrawJack(int side, int jack);

    void ClearLit();
    void SetLit(int side, int jack, int lit);
    int Lit(int side, int jack) const;

private:
    const std::vector<RECT>& Rects(int side) const;

    HBITMAP m_litBitmap;  // not owned
    HBITMAP m_jackBitmap; // not owned
    HDC m_hdc = nullptr;  // of the current DrawJacks
    int m_sourceCount;
    int m_targetCount;
    std::vector<RECT> m_sourceRects;
    std::vector<RECT> m_targetRects;
    RECT m_bounds;
    std::vector<int> m_sourceLit;
    std::vector<int> m_targetLit;
    POINT m_imageOffset;
    int m_centreBias;
};

// The simple popup's port: the same port with the simple popup's jacks.
class CPatchPortSimple : public CPatchPort
{
public:
    CPatchPortSimple(int sourceCount, int targetCount, int x, int y, HBITMAP litBitmap,
                     HBITMAP jackBitmap)
        : CPatchPort(sourceCount, targetCount, x, y, litBitmap, jackBitmap, g_PatchJacksSimple)
    {
    }
};
