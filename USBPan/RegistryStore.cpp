// The panel's binary values under its key in the user's hive. A stored value
// counts only when its type and length match exactly.
#include "USBPan/PanelSettings.h"

#include "USBPan/PanelIds.h"

#include <cstring>
#include <cwchar>
#include <vector>

int g_bDefaultSwitch = 0;
HINSTANCE g_hInstance = nullptr;

namespace {

constexpr int KEY_PATH_CHARS = 256;
constexpr int KEY_VERSION_MAJOR = 1;
constexpr int KEY_VERSION_MINOR = 3;

// The key's path: the string table's key with its version subkey ("\v13").
bool BuildKeyPath(WCHAR (&path)[KEY_PATH_CHARS])
{
    WCHAR base[KEY_PATH_CHARS] = {};
    if (LoadStringW(g_hInstance, IDS_REGISTRY_KEY, base, KEY_PATH_CHARS - 8) <= 0) {
        return false;
    }
    swprintf(path, KEY_PATH_CHARS, L"%ls\\v%d%d", base, KEY_VERSION_MAJOR, KEY_VERSION_MINOR);
    return true;
}

} // namespace

bool ReadRegValue(LPCWSTR name, const void* defaultData, void* destination, DWORD size)
{
    // The query goes to a scratch buffer: a value of another length must
    // not leave part of itself in the destination.
    std::vector<BYTE> data(size);
    bool accepted = false;
    WCHAR path[KEY_PATH_CHARS];
    HKEY key = nullptr;
    if (BuildKeyPath(path) && RegOpenKeyW(HKEY_CURRENT_USER, path, &key) == ERROR_SUCCESS) {
        DWORD type = REG_NONE;
        DWORD length = size;
        accepted =
            RegQueryValueExW(key, name, nullptr, &type, data.data(), &length) == ERROR_SUCCESS &&
            type == REG_BINARY && length == size;
        RegCloseKey(key);
    }
    if (!accepted) {
        std::memmove(destination, defaultData, size);
        return false;
    }
    std::memcpy(destination, data.data(), size);
    return true;
}

void WriteRegValue(LPCWSTR name, const void* data, DWORD size)
{
    WCHAR path[KEY_PATH_CHARS];
    HKEY key = nullptr;
    if (!BuildKeyPath(path) || RegCreateKeyW(HKEY_CURRENT_USER, path, &key) != ERROR_SUCCESS) {
        return;
    }
    RegSetValueExW(key, name, 0, REG_BINARY, static_cast<const BYTE*>(data), size);
    RegCloseKey(key);
}
