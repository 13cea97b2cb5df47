// A module's USER resources, read from their Windows binary formats: string
// tables, menu templates, accelerator tables, and the icons and cursors
// named by group resources; plus the system's own cursors and icons.
#include "menu_state.h"
#include "user_internal.h"

#include <gui/resource_source.h>

#include <atomic>
#include <cstring>
#include <map>
#include <tuple>

using namespace gui;

namespace {

std::atomic<ResourceFinder> g_finder{nullptr};

// Reads the UTF-16LE units of a resource.
class CResourceReader
{
public:
    explicit CResourceReader(const ResourceBytes& bytes) : m_bytes(bytes) {}

    bool Word(WORD* value)
    {
        if (m_offset + 2 > m_bytes.size) {
            return false;
        }
        *value = static_cast<WORD>(m_bytes.data[m_offset] | (m_bytes.data[m_offset + 1] << 8));
        m_offset += 2;
        return true;
    }

    // A zero-terminated text.
    bool Text(std::wstring* text)
    {
        text->clear();
        for (WORD unit = 0; Word(&unit);) {
            if (unit == 0) {
                return true;
            }
            text->push_back(static_cast<wchar_t>(unit));
        }
        return false;
    }

    // A text of a known length, as string tables hold it.
    bool Counted(WORD length, std::wstring* text)
    {
        text->clear();
        for (WORD i = 0; i < length; ++i) {
            WORD unit = 0;
            if (!Word(&unit)) {
                return false;
            }
            text->push_back(static_cast<wchar_t>(unit));
        }
        return true;
    }

    void Skip(size_t bytes) { m_offset += bytes; }

private:
    ResourceBytes m_bytes;
    size_t m_offset = 0;
};

struct Accelerator
{
    BYTE flags;
    WORD key;
    WORD command;
};

struct IconObject
{
    HINSTANCE module;
    ULONG_PTR id;
    std::wstring name;
    bool cursor;
};

struct ResourceState
{
    std::map<HACCEL, std::vector<Accelerator>> accelerators;
    std::map<HICON, IconObject> icons;
    // Texts LoadStringW hands out read-only, by module and identifier.
    std::map<std::pair<HINSTANCE, UINT>, std::wstring> strings;
    ULONG_PTR nextHandle = 0;
};

ResourceState& Resources()
{
    static ResourceState* resources = new ResourceState();
    return *resources;
}

bool Find(HINSTANCE module, LPCWSTR type, LPCWSTR name, ResourceBytes* out)
{
    return FindModuleResource(module, type, name, out);
}

bool ParseMenuItems(CResourceReader& reader, HMENU menu, int depth)
{
    if (depth > 16) {
        return false;
    }
    for (;;) {
        WORD flags = 0;
        if (!reader.Word(&flags)) {
            return false;
        }
        MenuItem item;
        item.flags = flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED);
        if ((flags & MF_POPUP) != 0) {
            if (!reader.Text(&item.text)) {
                return false;
            }
            item.flags |= MF_POPUP;
            item.submenu = CreateMenuObject(true);
            if (!ParseMenuItems(reader, item.submenu, depth + 1)) {
                DestroyMenuTree(item.submenu);
                return false;
            }
        } else {
            WORD id = 0;
            if (!reader.Word(&id) || !reader.Text(&item.text)) {
                return false;
            }
            item.id = id;
            if (id == 0 && item.text.empty()) {
                item.flags |= MF_SEPARATOR;
            }
        }
        AppendMenuItem(menu, item);
        if ((flags & MF_END) != 0) {
            return true;
        }
    }
}

HICON SharedIcon(HINSTANCE module, LPCWSTR name, bool cursor)
{
    ResourceState& resources = Resources();
    const ULONG_PTR id = IS_INTRESOURCE(name) ? reinterpret_cast<ULONG_PTR>(name) : 0;
    const std::wstring text = IS_INTRESOURCE(name) ? std::wstring() : std::wstring(name);
    for (const auto& entry : resources.icons) {
        const IconObject& icon = entry.second;
        if (icon.module == module && icon.cursor == cursor && icon.id == id && icon.name == text) {
            return entry.first;
        }
    }
    resources.nextHandle += 2;
    HICON handle = reinterpret_cast<HICON>(0x30000 + resources.nextHandle);
    resources.icons[handle] = IconObject{module, id, text, cursor};
    return handle;
}

bool IsSystemCursor(ULONG_PTR id)
{
    return (id >= 32512 && id <= 32516) || (id >= 32640 && id <= 32651);
}

bool IsSystemIcon(ULONG_PTR id)
{
    return id >= 32512 && id <= 32518;
}

} // namespace

namespace gui {

ResourceFinder SetResourceFinder(ResourceFinder finder)
{
    return g_finder.exchange(finder);
}

bool FindModuleResource(HINSTANCE module, LPCWSTR type, LPCWSTR name, ResourceBytes* out)
{
    ResourceFinder finder = g_finder.load();
    return finder != nullptr && name != nullptr && finder(module, type, name, out);
}

HICON LoadIconOrCursor(HINSTANCE module, LPCWSTR name, bool cursor)
{
    if (name == nullptr) {
        return nullptr;
    }
    if (module == nullptr) {
        const ULONG_PTR id = IS_INTRESOURCE(name) ? reinterpret_cast<ULONG_PTR>(name) : 0;
        if (cursor ? !IsSystemCursor(id) : !IsSystemIcon(id)) {
            SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
            return nullptr;
        }
    } else {
        ResourceBytes bytes{};
        if (!Find(module, cursor ? RT_GROUP_CURSOR : RT_GROUP_ICON, name, &bytes)) {
            SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
            return nullptr;
        }
    }
    std::lock_guard<std::mutex> lock(State().lock);
    return SharedIcon(module, name, cursor);
}

bool DescribeIconOrCursor(HICON icon, HINSTANCE* module, LPCWSTR* name, bool* cursor)
{
    std::lock_guard<std::mutex> lock(State().lock);
    auto& icons = Resources().icons;
    auto it = icons.find(icon);
    if (it == icons.end()) {
        return false;
    }
    *module = it->second.module;
    *name = it->second.name.empty() ? reinterpret_cast<LPCWSTR>(it->second.id)
                                    : it->second.name.c_str();
    *cursor = it->second.cursor;
    return true;
}

HMENU LoadMenuFromResource(HINSTANCE instance, LPCWSTR name)
{
    ResourceBytes bytes{};
    if (!Find(instance, RT_MENU, name, &bytes)) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    CResourceReader reader(bytes);
    WORD version = 0;
    WORD headerSize = 0;
    // Only the standard template (version 0); MENUEX templates are refused.
    if (!reader.Word(&version) || !reader.Word(&headerSize) || version != 0) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return nullptr;
    }
    reader.Skip(headerSize);
    std::lock_guard<std::mutex> lock(State().lock);
    HMENU menu = CreateMenuObject(false);
    if (!ParseMenuItems(reader, menu, 0)) {
        DestroyMenuTree(menu);
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return nullptr;
    }
    return menu;
}

void ResetResources()
{
    ResourceState& resources = Resources();
    resources.accelerators.clear();
    resources.icons.clear();
    resources.strings.clear();
    State().cursor = nullptr;
}

} // namespace gui

HMENU WINAPI LoadMenuW(HINSTANCE hInstance, LPCWSTR lpMenuName)
{
    return LoadMenuFromResource(hInstance, lpMenuName);
}

int WINAPI LoadStringW(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, int cchBufferMax)
{
    if (lpBuffer == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (cchBufferMax > 0) {
        lpBuffer[0] = L'\0';
    }
    // Strings come in blocks of 16: block (id / 16) + 1 holds entry id % 16.
    ResourceBytes bytes{};
    if (!Find(hInstance, RT_STRING, MAKEINTRESOURCEW((uID >> 4) + 1), &bytes)) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return 0;
    }
    CResourceReader reader(bytes);
    std::wstring text;
    for (UINT i = 0; i <= (uID & 15); ++i) {
        WORD length = 0;
        if (!reader.Word(&length) || !reader.Counted(length, &text)) {
            SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
            return 0;
        }
    }
    if (text.empty()) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return 0;
    }
    if (cchBufferMax == 0) {
        // The caller gets a read-only pointer to the resource's text.
        std::lock_guard<std::mutex> lock(State().lock);
        std::wstring& kept = Resources().strings[{hInstance, uID}];
        kept = text;
        const wchar_t* pointer = kept.c_str();
        std::memcpy(lpBuffer, &pointer, sizeof pointer);
        return static_cast<int>(kept.size());
    }
    const size_t count = text.size() < static_cast<size_t>(cchBufferMax - 1)
                             ? text.size()
                             : static_cast<size_t>(cchBufferMax - 1);
    text.copy(lpBuffer, count);
    lpBuffer[count] = L'\0';
    return static_cast<int>(count);
}

HACCEL WINAPI LoadAcceleratorsW(HINSTANCE hInstance, LPCWSTR lpTableName)
{
    ResourceBytes bytes{};
    if (!Find(hInstance, RT_ACCELERATOR, lpTableName, &bytes)) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    // Entries of four words: flags, key, command, padding; the last one has
    // flag 0x80.
    CResourceReader reader(bytes);
    std::vector<Accelerator> table;
    for (;;) {
        WORD flags = 0;
        WORD key = 0;
        WORD command = 0;
        WORD padding = 0;
        if (!reader.Word(&flags) || !reader.Word(&key) || !reader.Word(&command) ||
            !reader.Word(&padding)) {
            SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
            return nullptr;
        }
        table.push_back(Accelerator{static_cast<BYTE>(flags & 0x7F), key, command});
        if ((flags & 0x80) != 0) {
            break;
        }
    }
    std::lock_guard<std::mutex> lock(State().lock);
    ResourceState& resources = Resources();
    resources.nextHandle += 2;
    HACCEL handle = reinterpret_cast<HACCEL>(0x30000 + resources.nextHandle);
    resources.accelerators[handle] = std::move(table);
    return handle;
}

BOOL WINAPI DestroyAcceleratorTable(HACCEL hAccel)
{
    std::lock_guard<std::mutex> lock(State().lock);
    return Resources().accelerators.erase(hAccel) != 0 ? TRUE : FALSE;
}

int WINAPI TranslateAcceleratorW(HWND hWnd, HACCEL hAccTable, LPMSG lpMsg)
{
    if (lpMsg == nullptr || hAccTable == nullptr) {
        return 0;
    }
    const UINT message = lpMsg->message;
    const bool key = message == WM_KEYDOWN || message == WM_SYSKEYDOWN;
    const bool character = message == WM_CHAR || message == WM_SYSCHAR;
    if (!key && !character) {
        return 0;
    }
    WORD command = 0;
    bool found = false;
    {
        std::lock_guard<std::mutex> lock(State().lock);
        auto& tables = Resources().accelerators;
        auto it = tables.find(hAccTable);
        if (it == tables.end()) {
            SetLastError(ERROR_INVALID_ACCEL_HANDLE);
            return 0;
        }
        const BYTE* down = CurrentQueue().keyDown;
        const BYTE modifiers =
            static_cast<BYTE>((down[VK_SHIFT] ? FSHIFT : 0) | (down[VK_CONTROL] ? FCONTROL : 0) |
                              (down[VK_MENU] ? FALT : 0));
        for (const Accelerator& entry : it->second) {
            const bool virtualKey = (entry.flags & FVIRTKEY) != 0;
            const BYTE wanted = entry.flags & (FSHIFT | FCONTROL | FALT);
            if (virtualKey && key && entry.key == lpMsg->wParam && wanted == modifiers) {
                found = true;
            } else if (!virtualKey && character && entry.key == lpMsg->wParam &&
                       ((entry.flags & FALT) != 0) == (message == WM_SYSCHAR)) {
                found = true;
            }
            if (found) {
                command = entry.command;
                break;
            }
        }
    }
    if (!found) {
        return 0;
    }
    SendMessageW(hWnd, WM_COMMAND, MAKEWPARAM(command, 1), 0);
    return 1;
}

HCURSOR WINAPI LoadCursorW(HINSTANCE hInstance, LPCWSTR lpCursorName)
{
    return LoadIconOrCursor(hInstance, lpCursorName, true);
}

HICON WINAPI LoadIconW(HINSTANCE hInstance, LPCWSTR lpIconName)
{
    return LoadIconOrCursor(hInstance, lpIconName, false);
}

// Loaded icons and cursors are shared: destroying one leaves it usable, as
// the documentation asks programs not to destroy them at all.
BOOL WINAPI DestroyCursor(HCURSOR hCursor)
{
    std::lock_guard<std::mutex> lock(State().lock);
    return Resources().icons.count(hCursor) != 0 ? TRUE : FALSE;
}

BOOL WINAPI DestroyIcon(HICON hIcon)
{
    return DestroyCursor(hIcon);
}

HCURSOR WINAPI SetCursor(HCURSOR hCursor)
{
    std::lock_guard<std::mutex> lock(State().lock);
    HCURSOR previous = State().cursor;
    State().cursor = hCursor;
    return previous;
}

HCURSOR WINAPI GetCursor(VOID)
{
    std::lock_guard<std::mutex> lock(State().lock);
    return State().cursor;
}
