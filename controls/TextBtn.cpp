// Text button: a coloured rectangle with a centred caption; reports clicks,
// its checked look is its owner's business.
#include "controls/Controls.h"

#include "controls/ButtonCaption.h"
#include "controls/ControlDrawing.h"
#include "controls/ControlWindow.h"

namespace {

// The colours are fixed at creation; what changes later is kept in the caption, which the shared
// caption code works on.
struct TextBtnRecord
{
    COLORREF textColorChecked;
    COLORREF fillColorChecked;
    COLORREF textColorNormal;
    COLORREF fillColorNormal;
    ButtonCaption caption;
};

void PaintTextBtn(HWND window, const TextBtnRecord& r)
{
    CPaintScope paint(window);
    RECT client = {};
    GetClientRect(window, &client);
    // Only a checked value of exactly 1 selects the checked fill; others count as normal. The fill
    // covers the whole client area, so nothing needs erasing beforehand.
    FillSolid(paint.Dc(), client, r.caption.checked == 1 ? r.fillColorChecked : r.fillColorNormal);
    // Both text colours are passed along with the caption, whose checked field also chose the fill
    // above.
    DrawButtonCaption(paint.Dc(), client, r.caption, r.textColorChecked, r.textColorNormal);
}

} // namespace

HWND CreateTextBtn(HINSTANCE instance, HWND parent, int id, int x, int y, int width, int height,
                   COLORREF textColorChecked, COLORREF fillColorChecked, COLORREF textColorNormal,
                   COLORREF fillColorNormal, LPCWSTR text)
{
    HWND window =
        CreateControlWindow(instance, parent, id, L"Tav_TextBtnClass", x, y, width, height);
    // WM_CREATE has already run inside the creation call, so the record is there to be filled
    // unless creation failed.
    if (TextBtnRecord* r = window ? ControlRecord<TextBtnRecord>(window) : nullptr) {
        r->textColorChecked = textColorChecked;
        r->fillColorChecked = fillColorChecked;
        r->textColorNormal = textColorNormal;
        r->fillColorNormal = fillColorNormal;
        InitButtonCaption(r->caption, text);
    }
    return FinishControl(window, nullptr);
}

// Messages are offered in a fixed order: those about the record's life and painting are handled
// here, the rest go to the caption code, and what that declines goes to DefWindowProcW.
LRESULT CALLBACK TextBtnWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_CREATE) {
        return AttachControlRecord<TextBtnRecord>(window);
    }
    TextBtnRecord* r = ControlRecord<TextBtnRecord>(window);
    if (!r) {
        return DefWindowProcW(window, message, wParam, lParam);
    }

    LRESULT result = 0;
    switch (message) {
    case WM_DESTROY: DetachControlRecord<TextBtnRecord>(window); return 0;
    case WM_ERASEBKGND: return 0;
    case WM_PAINT: PaintTextBtn(window, *r); return 0;
    default:
        // The result counts only when the call returns true. The window handle is passed whole
        // here, as the LPARAM value the caption code is given.
        if (HandleButtonCaption(window, r->caption, message, wParam, lParam,
                                reinterpret_cast<LPARAM>(window), result)) {
            return result;
        }
        return DefWindowProcW(window, message, wParam, lParam);
    }
}
