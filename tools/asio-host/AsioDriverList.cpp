#include "tools/asio-host/AsioDriverList.h"

#include <objbase.h>

namespace {

constexpr char kAsioKey[] = "SOFTWARE\\ASIO";

bool ReadString(HKEY key, const char* value, std::string* text)
{
    char data[256] = {};
    DWORD type = 0;
    DWORD size = sizeof data - 1;
    if (RegQueryValueExA(key, value, nullptr, &type, reinterpret_cast<BYTE*>(data), &size) !=
            ERROR_SUCCESS ||
        type != REG_SZ) {
        return false;
    }
    *text = data;
    return true;
}

// A class id in its registry form, "{xxxxxxxx-...}"; the text is ASCII.
bool ParseClassId(const std::string& text, CLSID* clsid)
{
    std::wstring wide(text.begin(), text.end());
    return CLSIDFromString(wide.c_str(), clsid) == NOERROR;
}

} // namespace

std::vector<AsioDriverEntry> ReadAsioDriverList()
{
    std::vector<AsioDriverEntry> drivers;
    HKEY asio = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kAsioKey, 0, KEY_READ, &asio) != ERROR_SUCCESS) {
        return drivers;
    }
    for (DWORD index = 0;; ++index) {
        char name[256] = {};
        DWORD length = sizeof name;
        if (RegEnumKeyExA(asio, index, name, &length, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS) {
            break;
        }
        HKEY driverKey = nullptr;
        if (RegOpenKeyExA(asio, name, 0, KEY_READ, &driverKey) != ERROR_SUCCESS) {
            continue;
        }
        AsioDriverEntry entry{name, {}, {}};
        std::string clsid;
        if (ReadString(driverKey, "CLSID", &clsid) && ParseClassId(clsid, &entry.clsid)) {
            if (!ReadString(driverKey, "Description", &entry.description)) {
                entry.description = entry.name;
            }
            drivers.push_back(entry);
        }
        RegCloseKey(driverKey);
    }
    RegCloseKey(asio);
    return drivers;
}
