// Window classes: registration per module, CS_GLOBALCLASS classes for every
// module of the process, class extra bytes, and the class's values read and
// changed through a window.
#include "window_class.h"

#include "text_util.h"

#include <cstring>

namespace gui {
namespace {

bool NameMatches(const WindowClass& windowClass, LPCWSTR name)
{
    if (IS_INTRESOURCE(name)) {
        return windowClass.atom == static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(name));
    }
    return EqualNoCase(windowClass.name, name);
}

std::shared_ptr<WindowClass> FindRegistered(LPCWSTR name, HINSTANCE instance, bool local)
{
    for (const auto& windowClass : State().classes) {
        const bool global = (windowClass->style & CS_GLOBALCLASS) != 0;
        if (NameMatches(*windowClass, name) && global != local &&
            windowClass->processId == CallerProcessId() &&
            (!local || windowClass->instance == instance)) {
            return windowClass;
        }
    }
    return nullptr;
}

// First-chance class lookup for UnregisterClassW and GetClassInfoExW, which
// name the module that registered the class, local or global.
std::shared_ptr<WindowClass> FindOfModule(LPCWSTR name, HINSTANCE instance)
{
    for (const auto& windowClass : State().classes) {
        if (NameMatches(*windowClass, name) && windowClass->instance == instance &&
            windowClass->processId == CallerProcessId()) {
            return windowClass;
        }
    }
    return nullptr;
}

ATOM Register(const WNDCLASSEXW& wc)
{
    if (wc.lpszClassName == nullptr || wc.lpfnWndProc == nullptr || wc.cbClsExtra < 0 ||
        wc.cbWndExtra < 0 || (!IS_INTRESOURCE(wc.lpszClassName) && wc.lpszClassName[0] == 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    UserState& state = State();
    std::lock_guard<std::mutex> lock(state.lock);
    const bool global = (wc.style & CS_GLOBALCLASS) != 0;
    if (IS_INTRESOURCE(wc.lpszClassName) || FindRegistered(wc.lpszClassName, nullptr, false) ||
        (!global && FindRegistered(wc.lpszClassName, wc.hInstance, true)) ||
        (global && FindOfModule(wc.lpszClassName, wc.hInstance))) {
        SetLastError(IS_INTRESOURCE(wc.lpszClassName) ? ERROR_INVALID_PARAMETER
                                                      : ERROR_CLASS_ALREADY_EXISTS);
        return 0;
    }
    auto windowClass = std::make_shared<WindowClass>();
    windowClass->name = wc.lpszClassName;
    // Class atoms share the range of string atoms, 0xC000 and up.
    windowClass->atom = static_cast<ATOM>(0xC000 + state.nextAtom++);
    windowClass->style = wc.style;
    windowClass->proc = wc.lpfnWndProc;
    windowClass->classExtraBytes = wc.cbClsExtra;
    windowClass->windowExtraBytes = wc.cbWndExtra;
    windowClass->instance = wc.hInstance;
    windowClass->processId = CallerProcessId();
    windowClass->icon = wc.hIcon;
    windowClass->smallIcon = wc.hIconSm;
    windowClass->cursor = wc.hCursor;
    windowClass->background = wc.hbrBackground;
    if (IS_INTRESOURCE(wc.lpszMenuName)) {
        windowClass->menuId = reinterpret_cast<ULONG_PTR>(wc.lpszMenuName);
    } else {
        windowClass->menuName = wc.lpszMenuName;
    }
    windowClass->classExtra.assign(static_cast<size_t>(wc.cbClsExtra), 0);
    state.classes.push_back(windowClass);
    return windowClass->atom;
}

} // namespace

std::shared_ptr<WindowClass> FindClassFor(LPCWSTR name, HINSTANCE instance)
{
    if (name == nullptr) {
        return nullptr;
    }
    if (auto local = FindRegistered(name, instance, true)) {
        return local;
    }
    return FindRegistered(name, nullptr, false);
}

} // namespace gui

using namespace gui;

ATOM WINAPI RegisterClassExW(const WNDCLASSEXW* lpWndClass)
{
    if (lpWndClass == nullptr || lpWndClass->cbSize != sizeof(WNDCLASSEXW)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return Register(*lpWndClass);
}

ATOM WINAPI RegisterClassW(const WNDCLASSW* lpWndClass)
{
    if (lpWndClass == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const WNDCLASSW& wc = *lpWndClass;
    const WNDCLASSEXW ex{sizeof(WNDCLASSEXW), wc.style,        wc.lpfnWndProc,   wc.cbClsExtra,
                         wc.cbWndExtra,       wc.hInstance,    wc.hIcon,         wc.hCursor,
                         wc.hbrBackground,    wc.lpszMenuName, wc.lpszClassName, nullptr};
    return Register(ex);
}

BOOL WINAPI UnregisterClassW(LPCWSTR lpClassName, HINSTANCE hInstance)
{
    UserState& state = State();
    std::lock_guard<std::mutex> lock(state.lock);
    auto windowClass = lpClassName == nullptr ? nullptr : FindOfModule(lpClassName, hInstance);
    if (windowClass == nullptr) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    if (windowClass->windowCount > 0) {
        SetLastError(ERROR_CLASS_HAS_WINDOWS);
        return FALSE;
    }
    auto& classes = state.classes;
    for (auto it = classes.begin(); it != classes.end(); ++it) {
        if (*it == windowClass) {
            classes.erase(it);
            break;
        }
    }
    return TRUE;
}

BOOL WINAPI GetClassInfoExW(HINSTANCE hInstance, LPCWSTR lpszClass, LPWNDCLASSEXW lpwcx)
{
    if (lpwcx == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> lock(State().lock);
    auto windowClass = FindClassFor(lpszClass, hInstance);
    if (windowClass == nullptr) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    const WindowClass& c = *windowClass;
    lpwcx->style = c.style;
    lpwcx->lpfnWndProc = c.proc;
    lpwcx->cbClsExtra = c.classExtraBytes;
    lpwcx->cbWndExtra = c.windowExtraBytes;
    lpwcx->hInstance = c.instance;
    lpwcx->hIcon = c.icon;
    lpwcx->hIconSm = c.smallIcon;
    lpwcx->hCursor = c.cursor;
    lpwcx->hbrBackground = c.background;
    lpwcx->lpszMenuName =
        c.menuName.empty() ? reinterpret_cast<LPCWSTR>(c.menuId) : c.menuName.c_str();
    lpwcx->lpszClassName = c.name.c_str();
    // The answer is the class atom, as the documentation allows using it.
    return c.atom;
}

namespace {

// The class field that `index` names, or null for an extra-byte offset.
ULONG_PTR* ClassField(WindowClass& c, int index)
{
    switch (index) {
    case GCLP_HBRBACKGROUND: return reinterpret_cast<ULONG_PTR*>(&c.background);
    case GCLP_HCURSOR: return reinterpret_cast<ULONG_PTR*>(&c.cursor);
    case GCLP_HICON: return reinterpret_cast<ULONG_PTR*>(&c.icon);
    case GCLP_HICONSM: return reinterpret_cast<ULONG_PTR*>(&c.smallIcon);
    case GCLP_HMODULE: return reinterpret_cast<ULONG_PTR*>(&c.instance);
    case GCLP_WNDPROC: return reinterpret_cast<ULONG_PTR*>(&c.proc);
    default: return nullptr;
    }
}

ULONG_PTR AccessClassLong(HWND hWnd, int nIndex, const LONG_PTR* newValue)
{
    std::lock_guard<std::mutex> lock(State().lock);
    Window* w = FindWindowObject(hWnd);
    if (w == nullptr) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    WindowClass& c = *w->windowClass;
    if (nIndex == GCL_STYLE) {
        const ULONG_PTR old = c.style;
        if (newValue != nullptr) {
            c.style = static_cast<UINT>(*newValue);
        }
        return old;
    }
    if (nIndex == GCL_CBWNDEXTRA || nIndex == GCL_CBCLSEXTRA) {
        return static_cast<ULONG_PTR>(nIndex == GCL_CBWNDEXTRA ? c.windowExtraBytes
                                                               : c.classExtraBytes);
    }
    if (ULONG_PTR* field = ClassField(c, nIndex)) {
        const ULONG_PTR old = *field;
        if (newValue != nullptr) {
            *field = static_cast<ULONG_PTR>(*newValue);
        }
        return old;
    }
    if (nIndex < 0 || static_cast<size_t>(nIndex) + sizeof(ULONG_PTR) > c.classExtra.size()) {
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
    }
    ULONG_PTR old = 0;
    std::memcpy(&old, c.classExtra.data() + nIndex, sizeof old);
    if (newValue != nullptr) {
        std::memcpy(c.classExtra.data() + nIndex, newValue, sizeof *newValue);
    }
    return old;
}

} // namespace

ULONG_PTR WINAPI GetClassLongPtrW(HWND hWnd, int nIndex)
{
    return AccessClassLong(hWnd, nIndex, nullptr);
}

ULONG_PTR WINAPI SetClassLongPtrW(HWND hWnd, int nIndex, LONG_PTR dwNewLong)
{
    return AccessClassLong(hWnd, nIndex, &dwNewLong);
}
