// Two-digit number display drawn in its own font.
#include "controls/Controls.h"

#include "controls/ControlDrawing.h"
#include "controls/ControlWindow.h"

#include <cwchar>

namespace {

// State of one display. The font belongs to the record and is deleted on WM_DESTROY.
struct DigitExRecord
{
    HFONT font;
    COLORREF textColor;
    COLORREF fillColor;
    int number;
    // The largest number shown as sent; it is also what a negative number turns into.
    int upper;
    int wrapValue;
};

void PaintDigitEx(HWND window, const DigitExRecord& r)
{
    CPaintScope paint(window);
    RECT client = {};
    GetClientRect(window, &client);
    CMemoryCanvas canvas(paint.Dc(), client.right, client.bottom);
    FillSolid(canvas.Dc(), client, r.fillColor);
    WCHAR text[16];
    // Pads to two digits, so 7 shows as 07, while larger numbers take the digits they need.
    // Sixteen characters hold any 32-bit int with its sign.
    swprintf(text, 16, L"%02d", r.number);
    // With no font the canvas keeps its default one, and there is nothing to restore later.
    HGDIOBJ previous = r.font ? SelectObject(canvas.Dc(), r.font) : nullptr;
    SetBkMode(canvas.Dc(), TRANSPARENT);
    SetTextColor(canvas.Dc(), r.textColor);
    DrawTextW(canvas.Dc(), text, -1, &client, DT_SINGLELINE | DT_VCENTER | DT_CENTER);
    if (previous) {
        SelectObject(canvas.Dc(), previous);
    }
    canvas.CopyTo(paint.Dc());
}

} // namespace

HWND CreateDigitEx(HINSTANCE instance, HWND parent, int id, int x, int y, int width, int height,
                   COLORREF textColor, COLORREF fillColor, int upper, int wrapValue)
{
    HWND window =
        CreateControlWindow(instance, parent, id, L"Tav_DigitExClass", x, y, width, height);
    if (DigitExRecord* r = window ? ControlRecord<DigitExRecord>(window) : nullptr) {
        r->textColor = textColor;
        r->fillColor = fillColor;
        r->number = 0;
        r->upper = upper;
        r->wrapValue = wrapValue;
        // A positive height asks for a character cell as tall as the window.
        HFONT font = CreateFontW(height, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, 0, 0, 0,
                                 ANTIALIASED_QUALITY, FF_ROMAN, L"Arial");
        // The font enters the record through WM_SETFONT, the same path an outside sender would
        // use.
        SendMessageW(window, WM_SETFONT, reinterpret_cast<WPARAM>(font), 0);
    }
    return FinishControl(window, nullptr);
}

LRESULT CALLBACK DigitExWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_CREATE) {
        return AttachControlRecord<DigitExRecord>(window);
    }
    DigitExRecord* r = ControlRecord<DigitExRecord>(window);
    if (!r) {
        return DefWindowProcW(window, message, wParam, lParam);
    }

    switch (message) {
    case WM_DESTROY:
        if (r->font) {
            DeleteObject(r->font);
        }
        DetachControlRecord<DigitExRecord>(window);
        return 0;
    // Returning 1 tells Windows the background is done; PaintDigitEx fills the whole client area
    // itself.
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: PaintDigitEx(window, *r); return 0;
    case WM_GETDLGCODE: return DLGC_WANTALLKEYS;
    // Stores the handle that WM_DESTROY will delete, so a sender must not delete it or share it
    // with other windows.
    case WM_SETFONT: r->font = reinterpret_cast<HFONT>(wParam); return 0;
    case SBM_SETPOS: {
        int number = static_cast<int>(wParam);
        // Stepping past an end wraps around. With upper 15 and wrapValue 1, -1 becomes 15 and 16
        // becomes 1, while 0 to 15 stay as they are. wrapValue is not checked against upper.
        if (number < 0) {
            number = r->upper;
        } else if (number > r->upper) {
            number = r->wrapValue;
        }
        r->number = number;
        InvalidateRect(window, nullptr, TRUE);
        return 0;
    }
    case SBM_GETPOS: return r->number;
    case WM_MOUSEMOVE:
        // Hovering takes the focus only while the parent is in front, so the display does not pull
        // it away from another program.
        if (ParentIsForeground(window)) {
            SetFocus(window);
        }
        return 0;
    default: return DefWindowProcW(window, message, wParam, lParam);
    }
}
