// FindWindowExW/A: the windows below a parent (the desktop's top-level
// windows when it is null) that match a class and a title, after a given one.
#include "text_util.h"
#include "user_state.h"

#include <string>

using namespace gui;

namespace {

bool ClassMatches(const WindowClass& c, LPCWSTR name)
{
    if (name == nullptr) {
        return true;
    }
    if (IS_INTRESOURCE(name)) {
        return c.atom == static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(name));
    }
    return EqualNoCase(c.name, name);
}

// Narrow text is code page 1252; the names programs look for are ASCII.
std::wstring Widen(LPCSTR text)
{
    std::wstring wide;
    for (; *text != '\0'; ++text) {
        wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*text)));
    }
    return wide;
}

} // namespace

HWND WINAPI FindWindowExW(HWND hWndParent, HWND hWndChildAfter, LPCWSTR lpszClass,
                          LPCWSTR lpszWindow)
{
    std::lock_guard<std::mutex> lock(State().lock);
    if (hWndParent == HWND_MESSAGE) {
        // No message-only windows exist here.
        SetLastError(0);
        return nullptr;
    }
    const std::vector<HWND>* list = &State().topLevels;
    if (hWndParent != nullptr) {
        const Window* parent = FindWindowObject(hWndParent);
        if (parent == nullptr) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        list = &parent->children;
    }
    bool afterSeen = hWndChildAfter == nullptr;
    for (HWND candidate : *list) {
        if (!afterSeen) {
            afterSeen = candidate == hWndChildAfter;
            continue;
        }
        const Window* w = FindWindowObject(candidate);
        if (w == nullptr || w->destroying) {
            continue;
        }
        if (ClassMatches(*w->windowClass, lpszClass) &&
            (lpszWindow == nullptr || EqualNoCase(w->text, lpszWindow))) {
            return candidate;
        }
    }
    SetLastError(0);
    return nullptr;
}

HWND WINAPI FindWindowExA(HWND hWndParent, HWND hWndChildAfter, LPCSTR lpszClass, LPCSTR lpszWindow)
{
    std::wstring className;
    LPCWSTR classArg = reinterpret_cast<LPCWSTR>(lpszClass);
    if (lpszClass != nullptr && !IS_INTRESOURCE(lpszClass)) {
        className = Widen(lpszClass);
        classArg = className.c_str();
    }
    const std::wstring title = lpszWindow == nullptr ? std::wstring() : Widen(lpszWindow);
    return FindWindowExW(hWndParent, hWndChildAfter, classArg,
                         lpszWindow == nullptr ? nullptr : title.c_str());
}
