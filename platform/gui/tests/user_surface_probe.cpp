// Program-style code over USER's whole surface. It is compiled for the host
// (in the tests) and for Windows against mingw-w64's headers, so that what
// compiles here compiles there.
#include <windows.h>
#include <windowsx.h>

namespace {

LRESULT CALLBACK ProbeProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CREATE: {
        const auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
        return 0;
    }
    case WM_PAINT: {
        PAINTSTRUCT ps;
        BeginPaint(window, &ps);
        EndPaint(window, &ps);
        return 0;
    }
    case WM_MOUSEMOVE:
        if (GetForegroundWindow() == GetParent(window)) {
            SetFocus(window);
        }
        return GET_X_LPARAM(lParam) + GET_Y_LPARAM(lParam);
    case WM_LBUTTONDOWN: SetCapture(window); return 0;
    case WM_LBUTTONUP:
        ReleaseCapture();
        PostMessageW(GetParent(window), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(window), 1),
                     reinterpret_cast<LPARAM>(window));
        return 0;
    case WM_MOUSEWHEEL: {
        POINT point{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        ScreenToClient(window, &point);
        return GET_WHEEL_DELTA_WPARAM(wParam) > 0 ? point.x : point.y;
    }
    case WM_GETDLGCODE: return DLGC_WANTALLKEYS;
    case WM_TIMER: KillTimer(window, wParam); return 0;
    default: return DefWindowProcW(window, message, wParam, lParam);
    }
}

} // namespace

int ProbeUserSurface(HINSTANCE instance)
{
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS | CS_GLOBALCLASS;
    wc.lpfnWndProc = ProbeProc;
    wc.cbWndExtra = 4;
    wc.hInstance = instance;
    wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(129));
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(6));
    wc.lpszMenuName = MAKEINTRESOURCEW(119);
    wc.lpszClassName = L"ProbeClass";
    if (RegisterClassExW(&wc) == 0) {
        return 1;
    }
    HWND main =
        CreateWindowExW(0, L"ProbeClass", L"Probe", WS_POPUP | WS_CAPTION | WS_SYSMENU,
                        CW_USEDEFAULT, 0, CW_USEDEFAULT, 0, nullptr, nullptr, instance, nullptr);
    HWND child =
        CreateWindowExW(0, L"ProbeClass", L"", WS_CHILD, 0, 0, 10, 10, main,
                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(0x200)), instance, nullptr);
    MoveWindow(main, 10, 10, 200 + 2 * GetSystemMetrics(SM_CXBORDER), 100, FALSE);
    SetWindowPos(main, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE);
    ShowWindow(child, SW_SHOWNORMAL);
    InvalidateRect(child, nullptr, FALSE);
    UpdateWindow(main);
    SetTimer(main, 0x8000, 10, nullptr);
    RECT rect{};
    GetClientRect(main, &rect);
    GetWindowRect(main, &rect);
    HMENU popup = CreatePopupMenu();
    AppendMenuW(popup, MF_STRING, 40042, L"Mix Ch 34 to Ch 12");
    CheckMenuItem(popup, 40042, MF_BYCOMMAND | MF_CHECKED);
    TrackPopupMenu(popup, TPM_RIGHTBUTTON, 0, 0, 0, main, nullptr);
    DestroyMenu(popup);
    CheckMenuItem(GetMenu(main), 40004, MF_BYCOMMAND | MF_UNCHECKED);
    wchar_t text[100];
    LoadStringW(instance, 1, text, 100);
    SetWindowTextW(main, text);
    GetWindowTextW(main, text, 100);
    const UINT taskbarCreated = RegisterWindowMessageW(L"TaskbarCreated");
    if (HWND other = FindWindowW(L"ProbeClass", nullptr)) {
        SetForegroundWindow(other);
        PostMessageW(other, WM_USER + 5, 0, 515);
    }
    SendMessageW(child, BM_SETCHECK, BST_CHECKED, 0);
    MessageBoxW(main, L"text", L"caption", MB_OKCANCEL | MB_ICONQUESTION);
    HACCEL accelerators = LoadAcceleratorsW(instance, MAKEINTRESOURCEW(116));
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == taskbarCreated || TranslateAcceleratorW(main, accelerators, &msg)) {
            continue;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    KillTimer(main, 0x8000);
    DestroyWindow(main);
    UnregisterClassW(L"ProbeClass", instance);
    return static_cast<int>(GetTickCount() & 1) + (GetKeyState(VK_SHIFT) < 0 ? 2 : 0);
}
