#include "controls/ControlWindow.h"

#include "controls/ControlDrawing.h"

HWND CreateControlWindow(HINSTANCE instance, HWND parent, int id, LPCWSTR className, int x, int y,
                         int width, int height)
{
    return CreateWindowExW(0, className, L"", WS_CHILD, x, y, width, height, parent,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
}

HWND FinishControl(HWND window, HBITMAP ownedBackground)
{
    if (!window) {
        if (ownedBackground) {
            DeleteObject(ownedBackground);
        }
        return nullptr;
    }
    ShowWindow(window, SW_SHOWNORMAL);
    return window;
}

ControlBackground LoadControlBackground(HINSTANCE instance, HWND parent, LPCWSTR name, int x, int y,
                                        int cutWidth, int cutHeight)
{
    if (name) {
        return {LoadBitmapCached(instance, name), false};
    }
    return {CutBackground(parent, x, y, cutWidth, cutHeight), true};
}

void ReleaseControlBackground(HBITMAP bitmap, bool owned)
{
    if (owned && bitmap) {
        DeleteObject(bitmap);
    }
}

WORD ControlId(HWND window)
{
    return LOWORD(GetWindowLongW(window, GWL_ID));
}

LPARAM ShortHandle(HWND window)
{
    return static_cast<LPARAM>(reinterpret_cast<UINT_PTR>(window) & 0xFFFF);
}

void PostToParent(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    PostMessageW(GetParent(window), message, wParam, lParam);
}

void PostCommandToParent(HWND window, WPARAM wParam, LPARAM lParam)
{
    PostToParent(window, WM_COMMAND, wParam, lParam);
}

bool ParentIsForeground(HWND window)
{
    return GetParent(window) == GetForegroundWindow();
}

bool PointInClient(HWND window, int x, int y)
{
    RECT client = {};
    GetClientRect(window, &client);
    return x >= client.left && x < client.right && y >= client.top && y < client.bottom;
}

void PressControl(HWND window)
{
    SetFocus(window);
    SetCapture(window);
}

void SetCheckState(HWND window, int& state, WPARAM wParam)
{
    if (wParam == 0 || wParam == 1) {
        state = static_cast<int>(wParam);
    }
    InvalidateRect(window, nullptr, FALSE);
}

void TakeFocusIfMissing(HWND window)
{
    if (GetFocus() != window) {
        SetFocus(window);
    }
}

int Clamp(int value, int low, int high)
{
    if (value < low) {
        return low;
    }
    if (value > high) {
        return high;
    }
    return value;
}

int SignedLow(LPARAM value)
{
    return static_cast<short>(LOWORD(value));
}

int SignedHigh(LPARAM value)
{
    return static_cast<short>(HIWORD(value));
}
