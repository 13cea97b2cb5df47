/*
 * A push button drawn from two bitmaps. CreateCtrl gives the window the size of the normal bitmap,
 * and Paint picks the bitmap by m_checked. WindowProc sets that flag on press and clears it on
 * release, and offers other messages to HandleCommon before DefWindowProcW.
 */
#include "controls/WndBase.h"

#include "controls/ControlDrawing.h"
#include "controls/ControlKit.h"

bool CCtrlImageBtn::CreateCtrl(HINSTANCE instance, HWND parent, int id, int x, int y,
                               LPCWSTR normalName, LPCWSTR pressedName)
{
    m_normalBitmap = LoadBitmapCached(instance, normalName);
    m_pressedBitmap = LoadBitmapCached(instance, pressedName);
    const SIZE size = BitmapSize(m_normalBitmap);
    m_width = size.cx;
    m_height = size.cy;
    return Create(instance, parent, id, x, y, m_width, m_height);
}

void CCtrlImageBtn::Paint(HDC dc)
{
    DrawBitmap(dc, 0, 0, m_width, m_height, m_checked ? m_pressedBitmap : m_normalBitmap);
}

LRESULT CCtrlImageBtn::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    LRESULT result = 0;
    switch (message) {
    case WM_SETFOCUS: OnFocusNotify(1); return 0;
    case WM_KILLFOCUS: OnFocusNotify(0); return 0;
    case WM_LBUTTONDOWN:
        // Capture brings the button-up here even when the pointer has left the window; without it
        // m_checked could stay 1. A release outside therefore notifies as well.
        SetCapture(window);
        m_checked = 1;
        Repaint();
        return 0;
    case WM_LBUTTONUP:
        ReleaseCapture();
        PostNotify(0);
        m_checked = 0;
        Repaint();
        return 0;
    default:
        if (HandleCommon(message, wParam, result)) {
            return result;
        }
        return DefWindowProcW(window, message, wParam, lParam);
    }
}
