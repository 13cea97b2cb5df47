#include "WindowCapture.h"

bool CaptureClientArea(HWND window, CWindowPixels& captured)
{
    RECT client = {};
    if (!GetClientRect(window, &client) || client.right <= 0 || client.bottom <= 0) {
        return false;
    }
    HDC source = GetDC(window);
    if (!source) {
        return false;
    }
    HDC copy = CreateCompatibleDC(source);
    HBITMAP bitmap = copy ? CreateCompatibleBitmap(source, client.right, client.bottom) : nullptr;
    HGDIOBJ previous = bitmap ? SelectObject(copy, bitmap) : nullptr;
    bool read = previous && BitBlt(copy, 0, 0, client.right, client.bottom, source, 0, 0, SRCCOPY);
    ReleaseDC(window, source);
    if (read) {
        captured.m_width = client.right;
        captured.m_height = client.bottom;
        captured.m_pixels.assign(static_cast<size_t>(client.right) * client.bottom, 0);
        // GetPixel of a memory DC reads the bitmap only; slow but the same
        // call in both builds, with no DIB layout to get wrong.
        for (int y = 0; y < client.bottom && read; ++y) {
            for (int x = 0; x < client.right; ++x) {
                const COLORREF color = GetPixel(copy, x, y);
                if (color == CLR_INVALID) {
                    read = false;
                    break;
                }
                // COLORREF is 0x00BBGGRR.
                captured.m_pixels[static_cast<size_t>(y) * client.right + x] =
                    ((color & 0xFF) << 16) | (color & 0xFF00) | ((color >> 16) & 0xFF);
            }
        }
    }
    if (previous) {
        SelectObject(copy, previous);
    }
    if (bitmap) {
        DeleteObject(bitmap);
    }
    if (copy) {
        DeleteDC(copy);
    }
    return read;
}
