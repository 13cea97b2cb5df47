/*
 * A caption drawn over a cut-out of a shared picture, with a hand cursor. CreateCtrl stores the
 * caption, the format and the place in the picture, and Paint uses them each time. A new caption
 * arrives through WM_SETTEXT and repaints when it could be copied.
 */
#include "controls/WndBase.h"

#include "controls/ControlDrawing.h"
#include "controls/ControlKit.h"

bool CCtrlLinkBtn::CreateCtrl(HINSTANCE instance, HWND parent, int id, int x, int y, int width,
                              int height, int sourceX, int sourceY, LPCWSTR text, UINT format)
{
    // A caption that cannot be copied ends creation before any window exists.
    if (!CopyCaption(m_text, text)) {
        return false;
    }
    m_format = format;
    m_picture = LoadBitmapCached(instance, L"ABOUT_BMP");
    m_sourceX = sourceX;
    m_sourceY = sourceY;
    m_width = width;
    m_height = height;
    return Create(instance, parent, id, x, y, width, height);
}

void CCtrlLinkBtn::Paint(HDC dc)
{
    RECT client = {};
    GetClientRect(m_hWnd, &client);
    FillRect(dc, &client, GetSysColorBrush(COLOR_BTNFACE));
    DrawBitmapPart(dc, 0, 0, m_width, m_height, m_picture, m_sourceX, m_sourceY);
    HFONT font =
        CreateFontW(16, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, ANSI_CHARSET, 0, 0, 0, 0, L"System");
    HGDIOBJ previous = SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, m_textColor);
    // DT_VCENTER works only together with DT_SINGLELINE, so m_format has to bring that flag.
    DrawTextExW(dc, m_text, -1, &client, m_format | DT_VCENTER, nullptr);
    // The font is made anew for each paint and must leave the DC before DeleteObject, which cannot
    // delete a selected font.
    SelectObject(dc, previous);
    DeleteObject(font);
}

LRESULT CCtrlLinkBtn::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    LRESULT result = 0;
    switch (message) {
    case WM_SETFOCUS: m_focused = 1; return 0;
    case WM_KILLFOCUS: m_focused = 0; return 0;
    case WM_SETTEXT:
        if (CopyCaption(m_text, reinterpret_cast<LPCWSTR>(lParam))) {
            Repaint();
        }
        return 0;
    // Handled without DefWindowProcW, which would put the class cursor back.
    case WM_SETCURSOR: SetCursor(LoadCursorW(nullptr, IDC_HAND)); return 0;
    default:
        if (HandleCommon(message, wParam, result)) {
            return result;
        }
        return DefWindowProcW(window, message, wParam, lParam);
    }
}
