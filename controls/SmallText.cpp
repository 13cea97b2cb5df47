// Text label: one line of text centred at the top of a filled rectangle.
#include "controls/Controls.h"

#include "controls/ControlDrawing.h"
#include "controls/ControlWindow.h"

#include <cwchar>

namespace {

// Size in characters; the terminator takes one, which leaves 63 for the text.
constexpr size_t TEXT_CHARS = 64;

struct SmallTextRecord
{
    COLORREF textColor;
    COLORREF fillColor;
    WCHAR text[TEXT_CHARS];
};

// The fill covers the whole client area, which is why WM_ERASEBKGND has nothing to do. The text
// must be terminated, as its length is measured at each paint.
void PaintSmallText(HWND window, const SmallTextRecord& r)
{
    CPaintScope paint(window);
    RECT client = {};
    GetClientRect(window, &client);
    FillSolid(paint.Dc(), client, r.fillColor);
    HGDIOBJ previous = SelectObject(paint.Dc(), g_ControlFont);
    SetBkMode(paint.Dc(), TRANSPARENT);
    SetTextColor(paint.Dc(), r.textColor);
    // With this alignment the x given to TextOutW is the middle of the line: 40 in a label 80
    // pixels wide.
    SetTextAlign(paint.Dc(), TA_CENTER | TA_TOP);
    TextOutW(paint.Dc(), client.right / 2, 0, r.text, static_cast<int>(wcslen(r.text)));
    // The shared font must not stay selected in the device context when painting ends.
    SelectObject(paint.Dc(), previous);
}

} // namespace

HWND CreateSmallText(HINSTANCE instance, HWND parent, int id, int x, int y, int width, int height,
                     COLORREF textColor, COLORREF fillColor, LPCWSTR text)
{
    HWND window =
        CreateControlWindow(instance, parent, id, L"Tav_SmallTextClass", x, y, width, height);
    if (SmallTextRecord* r = window ? ControlRecord<SmallTextRecord>(window) : nullptr) {
        r->textColor = textColor;
        r->fillColor = fillColor;
        // The label keeps its own copy in the record, which painting reads.
        CopyText(r->text, TEXT_CHARS, text);
    }
    return FinishControl(window, nullptr);
}

LRESULT CALLBACK SmallTextWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_CREATE) {
        return AttachControlRecord<SmallTextRecord>(window);
    }
    SmallTextRecord* r = ControlRecord<SmallTextRecord>(window);
    if (!r) {
        return DefWindowProcW(window, message, wParam, lParam);
    }

    switch (message) {
    case WM_DESTROY: DetachControlRecord<SmallTextRecord>(window); return 0;
    case WM_ERASEBKGND: return 0;
    case WM_PAINT: PaintSmallText(window, *r); return 0;
    // Handled here without DefWindowProcW, so the new text goes to the record and not to the
    // window's own caption. The repaint follows with the next WM_PAINT.
    case WM_SETTEXT:
        CopyText(r->text, TEXT_CHARS, reinterpret_cast<LPCWSTR>(lParam));
        InvalidateRect(window, nullptr, TRUE);
        return 0;
    default: return DefWindowProcW(window, message, wParam, lParam);
    }
}
