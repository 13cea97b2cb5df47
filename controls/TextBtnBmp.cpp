// Text-on-bitmap button: the text button's caption over a cut of the panel
// background behind it.
#include "controls/Controls.h"

#include "controls/ButtonCaption.h"
#include "controls/ControlDrawing.h"
#include "controls/ControlWindow.h"

namespace {

// Unlike the plain text button it has no fill colours, since the background bitmap takes their
// place.
struct TextBtnBmpRecord
{
    HBITMAP background; // cut for the button, owned
    COLORREF textColorChecked;
    COLORREF textColorNormal;
    ButtonCaption caption;
};

// The background is the same in both states; only the caption gets the checked and normal colours.
// It is drawn first, because the caption goes on top.
void PaintTextBtnBmp(HWND window, const TextBtnBmpRecord& r)
{
    CPaintScope paint(window);
    RECT client = {};
    GetClientRect(window, &client);
    DrawBitmap(paint.Dc(), 0, 0, client.right, client.bottom, r.background);
    DrawButtonCaption(paint.Dc(), client, r.caption, r.textColorChecked, r.textColorNormal);
}

} // namespace

HWND CreateTextBtnBmp(HINSTANCE instance, HWND parent, int id, int x, int y, int width, int height,
                      COLORREF textColorChecked, COLORREF textColorNormal, LPCWSTR text)
{
    HWND window =
        CreateControlWindow(instance, parent, id, L"Tav_TextBtnBmpClass", x, y, width, height);
    if (TextBtnBmpRecord* r = window ? ControlRecord<TextBtnBmpRecord>(window) : nullptr) {
        // Cut at the button's own place and size in the parent, so the picture lines up with the
        // panel around it. It is cut only once the record exists to hold it, so a failed creation
        // leaves no bitmap behind.
        r->background = CutBackground(parent, x, y, width, height);
        r->textColorChecked = textColorChecked;
        r->textColorNormal = textColorNormal;
        InitButtonCaption(r->caption, text);
    }
    return FinishControl(window, nullptr);
}

LRESULT CALLBACK TextBtnBmpWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_CREATE) {
        return AttachControlRecord<TextBtnBmpRecord>(window);
    }
    TextBtnBmpRecord* r = ControlRecord<TextBtnBmpRecord>(window);
    if (!r) {
        return DefWindowProcW(window, message, wParam, lParam);
    }

    LRESULT result = 0;
    switch (message) {
    case WM_DESTROY:
        // The flag is a constant because this background is always a cut of its own. The release
        // reads the record, so it must come before the detach.
        ReleaseControlBackground(r->background, true);
        DetachControlRecord<TextBtnBmpRecord>(window);
        return 0;
    case WM_ERASEBKGND: return 0;
    case WM_PAINT: PaintTextBtnBmp(window, *r); return 0;
    default:
        // The caption code gets the short form of the handle here, not the whole one.
        if (HandleButtonCaption(window, r->caption, message, wParam, lParam, ShortHandle(window),
                                result)) {
            return result;
        }
        return DefWindowProcW(window, message, wParam, lParam);
    }
}
