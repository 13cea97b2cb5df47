/*
 * Grabs window pixels through a memory DC; the caller owns the returned bitmap and must release it
 * with DeleteObject.
 */
#include "controls/WndBase.h"

HBITMAP GrabWindowRect(HWND window, int x, int y, int width, int height)
{
    HDC windowDc = GetDC(window);
    HDC grabDc = CreateCompatibleDC(windowDc);
    // A bitmap made from grabDc would be monochrome, so the window's DC sets the format.
    HBITMAP grab = CreateCompatibleBitmap(windowDc, width, height);
    HGDIOBJ previous = SelectObject(grabDc, grab);
    BitBlt(grabDc, 0, 0, width, height, windowDc, x, y, SRCCOPY);
    SelectObject(grabDc, previous);
    DeleteDC(grabDc);
    ReleaseDC(window, windowDc);
    return grab;
}
