// Program-style code over the SetupAPI surface, compiled for the host (in
// the tests) and for Windows against mingw-w64's headers, with the x64
// layouts of the records asserted in both.
#include <windows.h>

#include <setupapi.h>

#include <cstddef>
#include <cstdlib>

static_assert(sizeof(SP_DEVINFO_DATA) == 32);
static_assert(offsetof(SP_DEVINFO_DATA, DevInst) == 20);
static_assert(offsetof(SP_DEVINFO_DATA, Reserved) == 24);
static_assert(sizeof(SP_DEVICE_INTERFACE_DATA) == 32);
static_assert(offsetof(SP_DEVICE_INTERFACE_DATA, Flags) == 20);
static_assert(offsetof(SP_DEVICE_INTERFACE_DATA, Reserved) == 24);
// The header size both forms take as cbSize on 64-bit Windows.
static_assert(sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W) == 8);
static_assert(sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A) == 8);
static_assert(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath) == 4);

namespace {

HDEVINFO PresentSet(const GUID* interfaceClass, const SP_DEVICE_INTERFACE_DETAIL_DATA_A*)
{
    return SetupDiGetClassDevsA(interfaceClass, nullptr, nullptr,
                                DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
}

HDEVINFO PresentSet(const GUID* interfaceClass, const SP_DEVICE_INTERFACE_DETAIL_DATA_W*)
{
    return SetupDiGetClassDevsW(interfaceClass, nullptr, nullptr,
                                DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
}

BOOL Detail(HDEVINFO set, SP_DEVICE_INTERFACE_DATA* data, SP_DEVICE_INTERFACE_DETAIL_DATA_A* detail,
            DWORD size, DWORD* required, SP_DEVINFO_DATA* device)
{
    return SetupDiGetDeviceInterfaceDetailA(set, data, detail, size, required, device);
}

BOOL Detail(HDEVINFO set, SP_DEVICE_INTERFACE_DATA* data, SP_DEVICE_INTERFACE_DETAIL_DATA_W* detail,
            DWORD size, DWORD* required, SP_DEVINFO_DATA* device)
{
    return SetupDiGetDeviceInterfaceDetailW(set, data, detail, size, required, device);
}

// The narrow path opens for reading and writing, the wide one for queries.
HANDLE Open(const CHAR* path)
{
    return CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

HANDLE Open(const WCHAR* path)
{
    return CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                       nullptr);
}

// 1 when the first present interface of a class opens by its path, read
// through the size query; 0 when the class has none; -1 on failure.
template <typename DetailRecord> int ProbeFirst(const GUID* interfaceClass)
{
    HDEVINFO set = PresentSet(interfaceClass, static_cast<DetailRecord*>(nullptr));
    if (set == INVALID_HANDLE_VALUE) {
        return -1;
    }
    SP_DEVICE_INTERFACE_DATA data = {};
    data.cbSize = sizeof(data);
    int opened = 0;
    DWORD required = 0;
    if (!SetupDiEnumDeviceInterfaces(set, nullptr, interfaceClass, 0, &data)) {
        opened = GetLastError() == ERROR_NO_MORE_ITEMS ? 0 : -1;
    } else if (!Detail(set, &data, static_cast<DetailRecord*>(nullptr), 0, &required, nullptr) &&
               GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
        auto* detail = static_cast<DetailRecord*>(std::malloc(required));
        detail->cbSize = sizeof(DetailRecord);
        SP_DEVINFO_DATA device = {};
        device.cbSize = sizeof(device);
        HANDLE handle = Detail(set, &data, detail, required, nullptr, &device)
                            ? Open(detail->DevicePath)
                            : INVALID_HANDLE_VALUE;
        if (handle != INVALID_HANDLE_VALUE) {
            opened = 1;
            CloseHandle(handle);
        }
        std::free(detail);
    }
    SetupDiDestroyDeviceInfoList(set);
    return opened;
}

} // namespace

int ProbeFirstInterface(const GUID* interfaceClass)
{
    return ProbeFirst<SP_DEVICE_INTERFACE_DETAIL_DATA_A>(interfaceClass);
}

int ProbeFirstInterfaceWide(const GUID* interfaceClass)
{
    return ProbeFirst<SP_DEVICE_INTERFACE_DETAIL_DATA_W>(interfaceClass);
}
