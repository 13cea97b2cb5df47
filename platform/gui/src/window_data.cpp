// A window's values: its long values and extra bytes, its text, its parent
// and identifier, its enabled state; and the look-ups by class and title.
#include "text_util.h"
#include "user_internal.h"

#include <cstring>
#include <type_traits>

using namespace gui;

namespace {

// Reads (and with `newValue` replaces) the value at `index`; `size` is 8 for
// the Ptr calls and 4 for the LONG calls, which see the low half.
bool AccessWindowLong(HWND hWnd, int index, size_t size, const LONG_PTR* newValue,
                      LONG_PTR* oldValue, bool* styleChanged)
{
    std::lock_guard<std::mutex> lock(State().lock);
    Window* w = FindWindowObject(hWnd);
    if (w == nullptr) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    auto swap = [&](auto& field) {
        *oldValue = (LONG_PTR)field;
        if (newValue != nullptr) {
            field = (std::remove_reference_t<decltype(field)>)*newValue;
        }
    };
    switch (index) {
    case GWLP_WNDPROC: swap(w->proc); return true;
    case GWLP_HINSTANCE: swap(w->instance); return true;
    case GWLP_USERDATA: swap(w->userData); return true;
    case GWLP_ID: swap(w->id); return true;
    case GWLP_HWNDPARENT:
        if ((w->style & WS_CHILD) != 0) {
            *oldValue = reinterpret_cast<LONG_PTR>(w->parent);
            return true;
        }
        swap(w->owner);
        return true;
    case GWL_STYLE:
    case GWL_EXSTYLE: {
        DWORD& field = index == GWL_STYLE ? w->style : w->exStyle;
        *oldValue = static_cast<LONG>(field);
        if (newValue != nullptr) {
            field = static_cast<DWORD>(*newValue);
            *styleChanged = true;
        }
        return true;
    }
    default: break;
    }
    if (index < 0 || static_cast<size_t>(index) + size > w->extra.size()) {
        SetLastError(ERROR_INVALID_INDEX);
        return false;
    }
    LONG_PTR old = 0;
    std::memcpy(&old, w->extra.data() + index, size);
    if (size == sizeof(LONG)) {
        old = static_cast<LONG>(old);
    }
    *oldValue = old;
    if (newValue != nullptr) {
        std::memcpy(w->extra.data() + index, newValue, size);
    }
    return true;
}

LONG_PTR WindowLong(HWND hWnd, int index, size_t size, const LONG_PTR* newValue)
{
    LONG_PTR old = 0;
    bool styleChanged = false;
    DWORD oldStyle = 0;
    if (newValue != nullptr && (index == GWL_STYLE || index == GWL_EXSTYLE)) {
        LONG_PTR current = 0;
        bool unused = false;
        if (!AccessWindowLong(hWnd, index, size, nullptr, &current, &unused)) {
            return 0;
        }
        oldStyle = static_cast<DWORD>(current);
        STYLESTRUCT change{oldStyle, static_cast<DWORD>(*newValue)};
        CallProcedure(hWnd, WM_STYLECHANGING, static_cast<WPARAM>(index),
                      reinterpret_cast<LPARAM>(&change));
    }
    if (!AccessWindowLong(hWnd, index, size, newValue, &old, &styleChanged)) {
        return 0;
    }
    if (styleChanged) {
        STYLESTRUCT change{oldStyle, static_cast<DWORD>(*newValue)};
        CallProcedure(hWnd, WM_STYLECHANGED, static_cast<WPARAM>(index),
                      reinterpret_cast<LPARAM>(&change));
    }
    if (size == sizeof(LONG)) {
        old = static_cast<LONG>(old);
    }
    return old;
}

} // namespace

LONG_PTR WINAPI GetWindowLongPtrW(HWND hWnd, int nIndex)
{
    return WindowLong(hWnd, nIndex, sizeof(LONG_PTR), nullptr);
}

LONG_PTR WINAPI SetWindowLongPtrW(HWND hWnd, int nIndex, LONG_PTR dwNewLong)
{
    SetLastError(0);
    return WindowLong(hWnd, nIndex, sizeof(LONG_PTR), &dwNewLong);
}

LONG WINAPI GetWindowLongW(HWND hWnd, int nIndex)
{
    return static_cast<LONG>(WindowLong(hWnd, nIndex, sizeof(LONG), nullptr));
}

LONG WINAPI SetWindowLongW(HWND hWnd, int nIndex, LONG dwNewLong)
{
    SetLastError(0);
    LONG_PTR value = dwNewLong;
    if (nIndex == GWLP_USERDATA || nIndex == GWLP_ID || nIndex == GWL_STYLE ||
        nIndex == GWL_EXSTYLE || nIndex >= 0) {
        return static_cast<LONG>(WindowLong(hWnd, nIndex, sizeof(LONG), &value));
    }
    // Pointers do not fit a LONG on 64-bit Windows: these indices are
    // reached only through SetWindowLongPtrW.
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
}

LRESULT WINAPI CallWindowProcW(WNDPROC lpPrevWndFunc, HWND hWnd, UINT Msg, WPARAM wParam,
                               LPARAM lParam)
{
    return lpPrevWndFunc == nullptr ? 0 : lpPrevWndFunc(hWnd, Msg, wParam, lParam);
}

BOOL WINAPI SetWindowTextW(HWND hWnd, LPCWSTR lpString)
{
    if (!IsWindow(hWnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    return SendMessageW(hWnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(lpString)) ? TRUE : FALSE;
}

int WINAPI GetWindowTextW(HWND hWnd, LPWSTR lpString, int nMaxCount)
{
    if (lpString != nullptr && nMaxCount > 0) {
        lpString[0] = L'\0';
    }
    if (!IsWindow(hWnd) || lpString == nullptr || nMaxCount <= 0) {
        return 0;
    }
    return static_cast<int>(SendMessageW(hWnd, WM_GETTEXT, static_cast<WPARAM>(nMaxCount),
                                         reinterpret_cast<LPARAM>(lpString)));
}

int WINAPI GetWindowTextLengthW(HWND hWnd)
{
    return static_cast<int>(SendMessageW(hWnd, WM_GETTEXTLENGTH, 0, 0));
}

HWND WINAPI GetParent(HWND hWnd)
{
    std::lock_guard<std::mutex> lock(State().lock);
    const Window* w = FindWindowObject(hWnd);
    if (w == nullptr) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    if ((w->style & WS_CHILD) != 0) {
        return w->parent;
    }
    // A pop-up window answers with its owner; an overlapped one with none.
    return (w->style & WS_POPUP) != 0 ? w->owner : nullptr;
}

HWND WINAPI GetDlgItem(HWND hDlg, int nIDDlgItem)
{
    std::lock_guard<std::mutex> lock(State().lock);
    const Window* w = FindWindowObject(hDlg);
    if (w == nullptr) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    for (HWND child : w->children) {
        const Window* c = FindWindowObject(child);
        if (c != nullptr && static_cast<int>(c->id) == nIDDlgItem) {
            return child;
        }
    }
    SetLastError(1421); // ERROR_CONTROL_ID_NOT_FOUND
    return nullptr;
}

int WINAPI GetDlgCtrlID(HWND hWnd)
{
    std::lock_guard<std::mutex> lock(State().lock);
    const Window* w = FindWindowObject(hWnd);
    if (w == nullptr || (w->style & WS_CHILD) == 0) {
        SetLastError(w == nullptr ? ERROR_INVALID_WINDOW_HANDLE : 1421);
        return 0;
    }
    return static_cast<int>(w->id);
}

HWND WINAPI FindWindowW(LPCWSTR lpClassName, LPCWSTR lpWindowName)
{
    return FindWindowExW(nullptr, nullptr, lpClassName, lpWindowName);
}

BOOL WINAPI IsWindowVisible(HWND hWnd)
{
    std::lock_guard<std::mutex> lock(State().lock);
    const Window* w = FindWindowObject(hWnd);
    return w != nullptr && IsShownChain(*w) ? TRUE : FALSE;
}

BOOL WINAPI IsWindowEnabled(HWND hWnd)
{
    std::lock_guard<std::mutex> lock(State().lock);
    const Window* w = FindWindowObject(hWnd);
    return w != nullptr && (w->style & WS_DISABLED) == 0 ? TRUE : FALSE;
}

BOOL WINAPI EnableWindow(HWND hWnd, BOOL bEnable)
{
    bool wasDisabled = false;
    bool losesFocus = false;
    {
        std::lock_guard<std::mutex> lock(State().lock);
        Window* w = FindWindowObject(hWnd);
        if (w == nullptr) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        wasDisabled = (w->style & WS_DISABLED) != 0;
        if (wasDisabled == !bEnable) {
            return wasDisabled ? TRUE : FALSE;
        }
        if (bEnable) {
            w->style &= ~WS_DISABLED;
        } else {
            w->style |= WS_DISABLED;
            const ThreadQueue* queue = QueueOf(w->threadId);
            losesFocus = queue != nullptr && queue->focus != nullptr &&
                         w->threadId == GetCurrentThreadId() && IsInSubtree(queue->focus, hWnd);
        }
    }
    if (!bEnable) {
        CallProcedure(hWnd, WM_CANCELMODE, 0, 0);
        if (losesFocus) {
            SetFocus(nullptr);
        }
    }
    CallProcedure(hWnd, WM_ENABLE, bEnable ? TRUE : FALSE, 0);
    return wasDisabled ? TRUE : FALSE;
}

DWORD WINAPI GetWindowThreadProcessId(HWND hWnd, LPDWORD lpdwProcessId)
{
    std::lock_guard<std::mutex> lock(State().lock);
    const Window* w = FindWindowObject(hWnd);
    if (lpdwProcessId != nullptr) {
        *lpdwProcessId = w == nullptr ? 0 : w->processId;
    }
    return w == nullptr ? 0 : w->threadId;
}
