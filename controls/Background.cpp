#include "controls/ControlKit.h"

void SetControlBackground(HBITMAP bitmap)
{
    g_ControlBackground = bitmap;
}

HBITMAP CutBitmapRect(HWND window, int x, int y, int width, int height, HBITMAP source)
{
    HDC windowDc = GetDC(window);
    HBITMAP cut = CreateCompatibleBitmap(windowDc, width, height);
    if (cut && source) {
        HDC sourceDc = CreateCompatibleDC(windowDc);
        HDC cutDc = CreateCompatibleDC(windowDc);
        HGDIOBJ oldSource = SelectObject(sourceDc, source);
        HGDIOBJ oldCut = SelectObject(cutDc, cut);
        BitBlt(cutDc, 0, 0, width, height, sourceDc, x, y, SRCCOPY);
        SelectObject(cutDc, oldCut);
        SelectObject(sourceDc, oldSource);
        DeleteDC(cutDc);
        DeleteDC(sourceDc);
    }
    ReleaseDC(window, windowDc);
    return cut;
}

HBITMAP CutBackground(HWND parent, int x, int y, int width, int height)
{
    return CutBitmapRect(parent, x, y, width, height, g_ControlBackground);
}
