// The simulated display: one 1920 x 1080 screen at 96 DPI with the frame,
// caption and menu sizes of Windows' standard metrics.
#include "user_state.h"

namespace {

constexpr int kScreenWidth = 1920;
constexpr int kScreenHeight = 1080;
constexpr UINT kDoubleClickTimeMs = 500;

} // namespace

int WINAPI GetSystemMetrics(int nIndex)
{
    switch (nIndex) {
    case SM_CXSCREEN: return kScreenWidth;
    case SM_CYSCREEN: return kScreenHeight;
    case SM_CXVSCROLL:
    case SM_CYHSCROLL: return 17;
    case SM_CYCAPTION: return 23;
    case SM_CXBORDER:
    case SM_CYBORDER: return 1;
    case SM_CXDLGFRAME:
    case SM_CYDLGFRAME: return 3;
    case SM_CXICON:
    case SM_CYICON:
    case SM_CXCURSOR:
    case SM_CYCURSOR: return 32;
    case SM_CYMENU: return 20;
    case SM_MOUSEPRESENT:
    case SM_MOUSEWHEELPRESENT:
    case SM_CMONITORS: return 1;
    case SM_CXSIZE: return 36;
    case SM_CYSIZE: return 22;
    case SM_CXFRAME:
    case SM_CYFRAME: return 4;
    case SM_CXDOUBLECLK:
    case SM_CYDOUBLECLK: return 4;
    case SM_CXEDGE:
    case SM_CYEDGE: return 2;
    case SM_CXSMICON:
    case SM_CYSMICON: return 16;
    default: return 0;
    }
}

UINT WINAPI GetDoubleClickTime(VOID)
{
    return kDoubleClickTimeMs;
}

namespace gui {

// As AdjustWindowRectEx lays a window out: a sizing frame, else a dialog
// frame (WS_DLGFRAME, which WS_CAPTION includes), else a thin border; then
// the caption and the menu bar.
RECT NonClientInsets(DWORD style, DWORD exStyle, bool hasMenu)
{
    int frameX = 0;
    int frameY = 0;
    if ((style & WS_THICKFRAME) != 0) {
        frameX = GetSystemMetrics(SM_CXFRAME);
        frameY = GetSystemMetrics(SM_CYFRAME);
    } else if ((style & WS_DLGFRAME) != 0 || (exStyle & WS_EX_DLGMODALFRAME) != 0) {
        frameX = GetSystemMetrics(SM_CXDLGFRAME);
        frameY = GetSystemMetrics(SM_CYDLGFRAME);
    } else if ((style & WS_BORDER) != 0) {
        frameX = GetSystemMetrics(SM_CXBORDER);
        frameY = GetSystemMetrics(SM_CYBORDER);
    }
    if ((exStyle & WS_EX_CLIENTEDGE) != 0) {
        frameX += GetSystemMetrics(SM_CXEDGE);
        frameY += GetSystemMetrics(SM_CYEDGE);
    }
    RECT insets{frameX, frameY, frameX, frameY};
    if ((style & WS_CAPTION) == WS_CAPTION) {
        insets.top += GetSystemMetrics(SM_CYCAPTION);
    }
    if (hasMenu) {
        insets.top += GetSystemMetrics(SM_CYMENU);
    }
    return insets;
}

} // namespace gui
