// Drawing helpers of the kit controls.
#pragma once

#include <windows.h>

// 0 x 0 for a missing bitmap.
SIZE BitmapSize(HBITMAP bitmap);

// Copies a rectangle of a bitmap to (x, y); a missing bitmap draws nothing.
void DrawBitmapPart(HDC target, int x, int y, int width, int height, HBITMAP source, int sourceX,
                    int sourceY);
void DrawBitmap(HDC target, int x, int y, int width, int height, HBITMAP source);

// Draws a bitmap leaving out every pixel of its top-left pixel's colour.
void BlitTransparent(HDC target, int x, int y, HBITMAP source);

void FillSolid(HDC target, const RECT& rect, COLORREF color);
void FillBlack(HDC target, int x, int y, int width, int height);

// The text buttons' caption: g_ControlFont, centred, a little below the top.
void DrawButtonText(HDC target, const RECT& client, LPCWSTR text, COLORREF color);

// Copies at most capacity - 1 characters and terminates; null copies "".
void CopyText(WCHAR* target, size_t capacity, LPCWSTR text);

// A memory bitmap of the client size that is copied to the window in one
// block transfer, so that frequent repaints do not flicker.
class CMemoryCanvas
{
public:
    CMemoryCanvas(HDC target, int width, int height);
    ~CMemoryCanvas();
    CMemoryCanvas(const CMemoryCanvas&) = delete;
    CMemoryCanvas& operator=(const CMemoryCanvas&) = delete;

    HDC Dc() const { return m_dc; }
    void CopyTo(HDC target) const;

private:
    HDC m_dc;
    HBITMAP m_bitmap;
    HGDIOBJ m_previous;
    int m_width;
    int m_height;
};

// BeginPaint and EndPaint around a paint.
class CPaintScope
{
public:
    explicit CPaintScope(HWND window) : m_window(window) { m_dc = BeginPaint(window, &m_paint); }
    ~CPaintScope() { EndPaint(m_window, &m_paint); }
    CPaintScope(const CPaintScope&) = delete;
    CPaintScope& operator=(const CPaintScope&) = delete;

    HDC Dc() const { return m_dc; }

private:
    HWND m_window;
    PAINTSTRUCT m_paint;
    HDC m_dc;
};

// GetDC and ReleaseDC, for the controls that draw at once outside WM_PAINT.
class CWindowDc
{
public:
    explicit CWindowDc(HWND window) : m_window(window), m_dc(GetDC(window)) {}
    ~CWindowDc() { ReleaseDC(m_window, m_dc); }
    CWindowDc(const CWindowDc&) = delete;
    CWindowDc& operator=(const CWindowDc&) = delete;

    HDC Dc() const { return m_dc; }

private:
    HWND m_window;
    HDC m_dc;
};

SIZE ClientSize(HWND window);
