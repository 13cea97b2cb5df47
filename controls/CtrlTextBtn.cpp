/*
 * A text button with a solid fill. CreateCtrl makes the font that the destructor deletes, and the
 * colour setters and SetText fill the state that Paint reads. WindowProc maps WM_SETTEXT to
 * SetText and focus changes to OnFocusNotify, and leaves the rest to HandleCommon or
 * DefWindowProcW.
 */
#include "controls/WndBase.h"

#include "controls/ControlDrawing.h"

CCtrlTextBtn::~CCtrlTextBtn()
{
    // The font is null when CreateCtrl never ran or gave up on the caption.
    if (m_font) {
        DeleteObject(m_font);
    }
}

bool CCtrlTextBtn::CreateCtrl(HINSTANCE instance, HWND parent, int id, int x, int y, int width,
                              int height, LPCWSTR text, UINT format)
{
    if (!CopyCaption(m_text, text)) {
        return false;
    }
    m_font =
        CreateFontW(12, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, ANSI_CHARSET, 0, 0, 0, 0, L"Arial");
    m_format = format;
    return Create(instance, parent, id, x, y, width, height);
}

// Like the other two colour setters, this only stores the values; they show at the next paint.
void CCtrlTextBtn::SetCheckedColors(COLORREF text, COLORREF fill)
{
    m_textColorChecked = text;
    m_fillColorChecked = fill;
}

void CCtrlTextBtn::SetNormalColors(COLORREF text, COLORREF fill)
{
    m_textColorNormal = text;
    m_fillColorNormal = fill;
}

void CCtrlTextBtn::SetFocusColors(COLORREF text, COLORREF fill)
{
    m_textColorFocus = text;
    m_fillColorFocus = fill;
}

bool CCtrlTextBtn::SetText(LPCWSTR text)
{
    if (!CopyCaption(m_text, text)) {
        return false;
    }
    Repaint();
    return true;
}

void CCtrlTextBtn::Paint(HDC dc)
{
    RECT client = {};
    GetClientRect(m_hWnd, &client);
    const COLORREF text = m_checked ? m_textColorChecked : m_textColorNormal;
    COLORREF fill = m_checked ? m_fillColorChecked : m_fillColorNormal;
    // Focus overrides the fill but not the text colour, which still follows m_checked.
    if (m_focused) {
        fill = m_fillColorFocus;
    }
    FillSolid(dc, client, fill);
    HGDIOBJ previous = SelectObject(dc, m_font);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, text);
    DrawTextExW(dc, m_text, -1, &client, m_format | DT_VCENTER, nullptr);
    // The member font outlives this paint, so it must not stay selected in the DC when the
    // destructor deletes it.
    SelectObject(dc, previous);
}

LRESULT CCtrlTextBtn::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    LRESULT result = 0;
    switch (message) {
    case WM_SETFOCUS: OnFocusNotify(1); return 0;
    case WM_KILLFOCUS: OnFocusNotify(0); return 0;
    case WM_SETTEXT: SetText(reinterpret_cast<LPCWSTR>(lParam)); return 0;
    default:
        if (HandleCommon(message, wParam, result)) {
            return result;
        }
        return DefWindowProcW(window, message, wParam, lParam);
    }
}
