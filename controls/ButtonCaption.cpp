#include "controls/ButtonCaption.h"

#include "controls/ControlDrawing.h"
#include "controls/ControlWindow.h"

void InitButtonCaption(ButtonCaption& caption, LPCWSTR text)
{
    caption.checked = 0;
    CopyText(caption.textNormal, BUTTON_TEXT_CHARS, text);
    CopyText(caption.textChecked, BUTTON_TEXT_CHARS, text);
}

bool HandleButtonCaption(HWND window, ButtonCaption& caption, UINT message, WPARAM wParam,
                         LPARAM lParam, LPARAM clickLParam, LRESULT& result)
{
    result = 0;
    switch (message) {
    case WM_SETTEXT:
        CopyText(caption.textNormal, BUTTON_TEXT_CHARS, reinterpret_cast<LPCWSTR>(lParam));
        InvalidateRect(window, nullptr, TRUE);
        return true;
    case BM_GETCHECK: result = caption.checked == 1 ? 1 : 0; return true;
    case BM_SETCHECK: SetCheckState(window, caption.checked, wParam); return true;
    case WM_LBUTTONDOWN: PressControl(window); return true;
    case WM_LBUTTONUP:
        ReleaseCapture();
        PostCommandToParent(window, MAKEWPARAM(ControlId(window), 1), clickLParam);
        return true;
    default: return false;
    }
}

void DrawButtonCaption(HDC dc, const RECT& client, const ButtonCaption& caption,
                       COLORREF textColorChecked, COLORREF textColorNormal)
{
    const bool checked = caption.checked == 1;
    DrawButtonText(dc, client, checked ? caption.textChecked : caption.textNormal,
                   checked ? textColorChecked : textColorNormal);
}
