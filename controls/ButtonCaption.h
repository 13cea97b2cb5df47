// What the text button and the text-on-bitmap button share: the checked
// state with its two texts, their messages and their caption.
#pragma once

#include <windows.h>

constexpr size_t BUTTON_TEXT_CHARS = 64; // terminator included

struct ButtonCaption
{
    int checked;
    WCHAR textNormal[BUTTON_TEXT_CHARS];
    WCHAR textChecked[BUTTON_TEXT_CHARS];
};

// Both texts from the creation text, longer texts cut; unchecked.
void InitButtonCaption(ButtonCaption& caption, LPCWSTR text);

// WM_SETTEXT, BM_GETCHECK, BM_SETCHECK, press and click; a click posts
// WM_COMMAND MAKEWPARAM(id, 1) with clickLParam. False for other messages.
bool HandleButtonCaption(HWND window, ButtonCaption& caption, UINT message, WPARAM wParam,
                         LPARAM lParam, LPARAM clickLParam, LRESULT& result);

// The text of the state in its colour, centred a little below the top.
void DrawButtonCaption(HDC dc, const RECT& client, const ButtonCaption& caption,
                       COLORREF textColorChecked, COLORREF textColorNormal);
