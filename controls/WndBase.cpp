/*
 * Binds C++ control objects to windows that share one window procedure. Create hands the object
 * pointer to CreateWindowExW, WM_CREATE stores it in the window's user data, and from then until
 * WM_DESTROY painting and other messages are passed on to the object's virtual methods. The window
 * class must be registered before the first Create. CCtrlBase adds check and focus state on top
 * and reports to the parent with posted WM_COMMAND messages.
 */
#include "controls/WndBase.h"

#include <cwchar>

namespace {

constexpr WCHAR WNDBASE_CLASS[] = L"WNDBASE_CLASS";

CWndBase* WindowObject(HWND window)
{
    return reinterpret_cast<CWndBase*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

} // namespace

ATOM RegisterWndBaseClass(HINSTANCE instance)
{
    if (!instance) {
        return 0;
    }
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof(wc);
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = WndBaseProc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_MENU + 1));
    wc.lpszClassName = WNDBASE_CLASS;
    return RegisterClassExW(&wc);
}

BOOL UnregisterWndBaseClass(HINSTANCE instance)
{
    return UnregisterClassW(WNDBASE_CLASS, instance);
}

LRESULT CALLBACK WndBaseProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CREATE: {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        if (create->lpCreateParams) {
            SetWindowLongPtrW(window, GWLP_USERDATA,
                              reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        }
        return 0;
    }
    case WM_DESTROY:
        // No message reaches the object once its window is going.
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        return 0;
    case WM_PAINT: {
        PAINTSTRUCT paint;
        // BeginPaint and EndPaint run even when no object is attached: they validate the update
        // region, and without that Windows would keep sending WM_PAINT.
        HDC dc = BeginPaint(window, &paint);
        if (CWndBase* object = WindowObject(window)) {
            object->Paint(dc);
        }
        EndPaint(window, &paint);
        return 0;
    }
    default:
        if (CWndBase* object = WindowObject(window)) {
            return object->WindowProc(window, message, wParam, lParam);
        }
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

CWndBase::~CWndBase()
{
    // A destroyed parent takes its child windows with it, so the handle may already be dead here.
    // DestroyWindow works only on the thread that created the window.
    if (m_hWnd && IsWindow(m_hWnd)) {
        DestroyWindow(m_hWnd);
    }
}

bool CWndBase::Create(HINSTANCE instance, HWND parent, int id, int x, int y, int width, int height)
{
    // Messages sent during creation reach WindowProc while m_hWnd is still null, so an override
    // has to use its window argument for them.
    m_hWnd =
        CreateWindowExW(0, WNDBASE_CLASS, nullptr, WS_CHILD | WS_VISIBLE, x, y, width, height,
                        parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, this);
    if (!m_hWnd) {
        return false;
    }
    m_hParent = parent;
    return true;
}

void CWndBase::Show(int flag)
{
    m_shown = flag;
    ShowWindow(m_hWnd, flag ? SW_SHOW : SW_HIDE);
}

LRESULT CWndBase::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcW(window, message, wParam, lParam);
}

void CCtrlBase::SetFocused(int flag)
{
    m_focused = flag;
    Repaint();
}

void CCtrlBase::SetChecked(int flag)
{
    m_checked = flag;
    Repaint();
}

void CCtrlBase::PostNotify(WORD code) const
{
    const WORD id = LOWORD(GetWindowLongW(m_hWnd, GWL_ID));
    // Posted rather than sent, so the parent acts on it only after the current message has been
    // dealt with.
    PostMessageW(m_hParent, WM_COMMAND, MAKEWPARAM(id, code), reinterpret_cast<LPARAM>(m_hWnd));
}

void CCtrlBase::Repaint() const
{
    if (m_hWnd && IsWindow(m_hWnd)) {
        InvalidateRect(m_hWnd, nullptr, TRUE);
    }
}

void CCtrlBase::OnSetCheck(WPARAM state)
{
    // Any other state, such as BST_INDETERMINATE (2), leaves m_checked as it was.
    if (state == 0 || state == 1) {
        m_checked = static_cast<int>(state);
    }
    Repaint();
}

void CCtrlBase::OnFocusNotify(int focused)
{
    m_focused = focused;
    PostNotify(focused ? BN_SETFOCUS : BN_KILLFOCUS);
    Repaint();
}

bool CCtrlBase::HandleCommon(UINT message, WPARAM wParam, LRESULT& result)
{
    result = 0;
    switch (message) {
    case BM_GETCHECK: result = GetCheck(); return true;
    case BM_SETCHECK: OnSetCheck(wParam); return true;
    case WM_MOUSEMOVE: SetFocus(m_hWnd); return true;
    // The capture brings the button release here even when the pointer has left the control by
    // then.
    case WM_LBUTTONDOWN: SetCapture(m_hWnd); return true;
    case WM_LBUTTONUP:
        ReleaseCapture();
        // Code 0 is BN_CLICKED.
        PostNotify(0);
        return true;
    default: return false;
    }
}

bool CCtrlBase::CopyCaption(WCHAR (&target)[CTRL_TEXT_CHARS], LPCWSTR text)
{
    // Null counts as an empty text. A text of 255 characters just fits, with the terminator in
    // target[255]; on refusal target is left untouched.
    const size_t length = text ? wcslen(text) : 0;
    if (length >= CTRL_TEXT_CHARS) {
        return false;
    }
    if (length) {
        wmemcpy(target, text, length);
    }
    target[length] = L'\0';
    return true;
}
