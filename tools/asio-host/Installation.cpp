// The ASIO driver installed as setup installs it on Windows.
#include "tools/asio-host/SimulatedMachine.h"

#include <sim/com_classes.h>
#include <sim/modules.h>
#include <sim/registry_store.h>

#include <vector>

namespace asiohost {

namespace {

constexpr wchar_t kModulePath[] = L"C:\\Program Files\\q57mz\\q57MZUSBAsio.dll";
constexpr wchar_t kClassText[] = L"{477FBF12-000D-4FFC-9FFF-071540FCC5CC}";
constexpr GUID kAsioClass = {
    0x477FBF12, 0x000D, 0x4FFC, {0x9F, 0xFF, 0x07, 0x15, 0x40, 0xFC, 0xC5, 0xCC}};
constexpr uint32_t kRegSz = 1;

// The store keeps string data as the stand-in's WCHAR, with its zero.
std::vector<uint8_t> StringData(const std::wstring& text)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.c_str());
    return std::vector<uint8_t>(bytes, bytes + (text.size() + 1) * sizeof(wchar_t));
}

} // namespace

void InstallAsioDriver(const std::string& moduleFile)
{
    sim::MapModulePath(kModulePath, moduleFile);
    sim::RegisterInprocServer(kAsioClass, kModulePath);
    const std::wstring name(kDriverName, kDriverName + sizeof kDriverName - 1);
    const std::wstring key = L"\\Registry\\Machine\\SOFTWARE\\ASIO\\" + name;
    sim::WriteRegistryValue(key, L"CLSID", kRegSz, StringData(kClassText));
    sim::WriteRegistryValue(key, L"Description", kRegSz, StringData(name));
}

} // namespace asiohost
