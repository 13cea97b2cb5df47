// A person at the simulated machine's mouse and keyboard. Input goes where
// Windows sends it: mouse input to the window under the pointer (the deepest
// shown, enabled child) or to the capture window; the wheel and keys to the
// focus window of the foreground window's thread. Each call queues the input
// for the receiving thread, which sees it when it next reads its messages.
#pragma once

#include <windows.h>

namespace sim {

enum class MouseButton
{
    Left,
    Right,
    Middle,
};

// Moves the pointer to a point of the screen.
void MoveMouse(POINT screen);
// Moves the pointer to a point of a window's client area.
void MoveMouseToClient(HWND window, int x, int y);
void PressMouseButton(MouseButton button);
void ReleaseMouseButton(MouseButton button);
// Press and release where the pointer stands; twice within the double-click
// time and distance is a double click for a window whose class has
// CS_DBLCLKS.
void ClickMouseButton(MouseButton button);
// Turns the wheel by whole notches of WHEEL_DELTA; positive is away from the
// user.
void TurnMouseWheel(int notches);

// Key presses by virtual-key code. Holding VK_MENU (Alt) makes the keys
// system keys (WM_SYSKEYDOWN); VK_SHIFT and VK_CONTROL change the
// characters TranslateMessage makes and the MK_* flags of mouse messages.
void PressKey(UINT virtualKey);
void ReleaseKey(UINT virtualKey);
void TypeKey(UINT virtualKey);

// The cursor the last SetCursor chose (null: none).
HCURSOR CurrentCursor();

} // namespace sim
