#include "controls/ControlDrawing.h"

#include "controls/ControlKit.h"

#include <cwchar>

SIZE BitmapSize(HBITMAP bitmap)
{
    BITMAP info = {};
    if (!bitmap || !GetObjectW(bitmap, sizeof(info), &info)) {
        return {0, 0};
    }
    return {info.bmWidth, info.bmHeight};
}

SIZE ClientSize(HWND window)
{
    RECT client = {};
    GetClientRect(window, &client);
    return {client.right - client.left, client.bottom - client.top};
}

void DrawBitmapPart(HDC target, int x, int y, int width, int height, HBITMAP source, int sourceX,
                    int sourceY)
{
    if (!source || width <= 0 || height <= 0) {
        return;
    }
    HDC sourceDc = CreateCompatibleDC(target);
    HGDIOBJ previous = SelectObject(sourceDc, source);
    BitBlt(target, x, y, width, height, sourceDc, sourceX, sourceY, SRCCOPY);
    SelectObject(sourceDc, previous);
    DeleteDC(sourceDc);
}

void DrawBitmap(HDC target, int x, int y, int width, int height, HBITMAP source)
{
    DrawBitmapPart(target, x, y, width, height, source, 0, 0);
}

void BlitTransparent(HDC target, int x, int y, HBITMAP source)
{
    const SIZE size = BitmapSize(source);
    if (size.cx <= 0 || size.cy <= 0) {
        return;
    }
    HDC sourceDc = CreateCompatibleDC(target);
    HGDIOBJ oldSource = SelectObject(sourceDc, source);

    // The masking blackens the transparent pixels, so it works on a scratch
    // copy and leaves the cached bitmap as it is.
    HDC scratchDc = CreateCompatibleDC(target);
    HBITMAP scratch = CreateCompatibleBitmap(target, size.cx, size.cy);
    HGDIOBJ oldScratch = SelectObject(scratchDc, scratch);
    BitBlt(scratchDc, 0, 0, size.cx, size.cy, sourceDc, 0, 0, SRCCOPY);

    // Mask: 1 where the pixel has the transparent colour, 0 elsewhere.
    HDC maskDc = CreateCompatibleDC(target);
    HBITMAP mask = CreateBitmap(size.cx, size.cy, 1, 1, nullptr);
    HGDIOBJ oldMask = SelectObject(maskDc, mask);
    SetBkColor(scratchDc, GetPixel(scratchDc, 0, 0));
    BitBlt(maskDc, 0, 0, size.cx, size.cy, scratchDc, 0, 0, SRCCOPY);

    // Scratch AND inverted mask: a monochrome source turns its 1 bits into the
    // background colour and its 0 bits into the text colour of the target.
    SetBkColor(scratchDc, RGB(0, 0, 0));
    SetTextColor(scratchDc, RGB(255, 255, 255));
    BitBlt(scratchDc, 0, 0, size.cx, size.cy, maskDc, 0, 0, SRCAND);

    const COLORREF oldBk = SetBkColor(target, RGB(255, 255, 255));
    const COLORREF oldText = SetTextColor(target, RGB(0, 0, 0));
    BitBlt(target, x, y, size.cx, size.cy, maskDc, 0, 0, SRCAND);
    BitBlt(target, x, y, size.cx, size.cy, scratchDc, 0, 0, SRCPAINT);
    SetBkColor(target, oldBk);
    SetTextColor(target, oldText);

    SelectObject(maskDc, oldMask);
    DeleteObject(mask);
    DeleteDC(maskDc);
    SelectObject(scratchDc, oldScratch);
    DeleteObject(scratch);
    DeleteDC(scratchDc);
    SelectObject(sourceDc, oldSource);
    DeleteDC(sourceDc);
}

void FillSolid(HDC target, const RECT& rect, COLORREF color)
{
    HBRUSH brush = CreateSolidBrush(color);
    FillRect(target, &rect, brush);
    DeleteObject(brush);
}

void FillBlack(HDC target, int x, int y, int width, int height)
{
    if (width <= 0 || height <= 0) {
        return;
    }
    const RECT rect = {x, y, x + width, y + height};
    FillRect(target, &rect, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
}

void DrawButtonText(HDC target, const RECT& client, LPCWSTR text, COLORREF color)
{
    HGDIOBJ previous = SelectObject(target, g_ControlFont);
    SetBkMode(target, TRANSPARENT);
    SetTextColor(target, color);
    SetTextAlign(target, TA_CENTER | TA_TOP);
    const int x = (client.right - client.left) / 2;
    const int y = (client.bottom - client.top - 10) / 4;
    TextOutW(target, x, y, text, static_cast<int>(wcslen(text)));
    SelectObject(target, previous);
}

void CopyText(WCHAR* target, size_t capacity, LPCWSTR text)
{
    size_t length = text ? wcslen(text) : 0;
    if (length >= capacity) {
        length = capacity - 1;
    }
    if (length) {
        wmemcpy(target, text, length);
    }
    target[length] = L'\0';
}

CMemoryCanvas::CMemoryCanvas(HDC target, int width, int height)
    : m_dc(CreateCompatibleDC(target)), m_bitmap(CreateCompatibleBitmap(target, width, height)),
      m_previous(SelectObject(m_dc, m_bitmap)), m_width(width), m_height(height)
{
}

CMemoryCanvas::~CMemoryCanvas()
{
    SelectObject(m_dc, m_previous);
    DeleteObject(m_bitmap);
    DeleteDC(m_dc);
}

void CMemoryCanvas::CopyTo(HDC target) const
{
    BitBlt(target, 0, 0, m_width, m_height, m_dc, 0, 0, SRCCOPY);
}
