#include "USBdrv/engine/tests/EngineDevice.h"

#include "USBdrv/PoolTags.h"

#include <sim/registry.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace {

constexpr ULONG kSettingsKeyType = PLUGPLAY_REGKEY_DRIVER | PLUGPLAY_REGKEY_CURRENT_HWPROFILE;
constexpr const wchar_t* kValueName = L"Mixerq57mz13";
constexpr uint32_t kStatusOffset = ENGINE_STREAM_MEMORY_BYTES - sizeof(DrvStatus);
constexpr USHORT kSetSamplingFrequency = 0x01;

} // namespace

void EngineDeviceTest::SetUp()
{
    m_pdo = sim::PlugInUsbAudioDevice();
    ASSERT_NE(m_pdo, nullptr);
    sim::SetDeviceRegistryPath(m_pdo, L"USB\\VID_5157&PID_0005\\0001");
}

void EngineDeviceTest::TearDown()
{
    StopEngine();
    if (sim::UsbAudioDevicePresent()) {
        sim::UnplugUsbAudioDevice();
    }
    if (!m_folder.empty()) {
        sim::SetRegistryFolder("");
        std::filesystem::remove_all(m_folder);
    }
}

NTSTATUS EngineDeviceTest::StartEngine()
{
    m_engine = static_cast<CUsbCommon*>(
        ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(CUsbCommon), MakePoolTag('Q', 'o', 'v', '6')));
    std::memset(static_cast<void*>(m_engine), 0, sizeof(CUsbCommon));
    m_streamMemory = static_cast<uint8_t*>(ExAllocatePoolWithTag(
        NonPagedPoolNx, ENGINE_STREAM_MEMORY_BYTES, MakePoolTag('Q', 'o', 'v', '4')));
    std::memset(m_streamMemory, 0, ENGINE_STREAM_MEMORY_BYTES);
    m_status = reinterpret_cast<DrvStatus*>(m_streamMemory + kStatusOffset);
    m_engine->Construct(nullptr, m_pdo, m_pdo, &m_device);
    return m_engine->Init(m_streamMemory, m_status, 0);
}

void EngineDeviceTest::StopEngine()
{
    if (m_engine == nullptr) {
        return;
    }
    m_engine->Destroy();
    ExFreePoolWithTag(m_engine, MakePoolTag('Q', 'o', 'v', '6'));
    ExFreePoolWithTag(m_streamMemory, MakePoolTag('Q', 'o', 'v', '4'));
    m_engine = nullptr;
    m_streamMemory = nullptr;
    m_status = nullptr;
}

std::wstring EngineDeviceTest::SettingsKeyPath() const
{
    return sim::DeviceRegistryKeyPath(m_pdo, kSettingsKeyType);
}

void EngineDeviceTest::StoreValue(uint32_t type, const std::vector<uint8_t>& bytes)
{
    sim::WriteRegistryValue(SettingsKeyPath(), kValueName, type, bytes);
}

void EngineDeviceTest::StoreBlock(const DrvSetBlock& block)
{
    StoreValue(REG_BINARY, Bytes(block));
}

bool EngineDeviceTest::StoredBlock(DrvSetBlock* block) const
{
    const auto value = sim::ReadRegistryValue(SettingsKeyPath(), kValueName);
    if (!value.has_value() || value->type != REG_BINARY || value->data.size() != sizeof(*block)) {
        return false;
    }
    std::memcpy(block, value->data.data(), sizeof(*block));
    return true;
}

DrvSetBlock EngineDeviceTest::Defaults()
{
    DrvSetBlock block;
    CUsbCommon::DefaultSettings(&block);
    return block;
}

std::vector<uint8_t> EngineDeviceTest::Bytes(const DrvSetBlock& block)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(&block);
    return std::vector<uint8_t>(bytes, bytes + sizeof(block));
}

void EngineDeviceTest::UseRegistryFolder()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "q57-engine-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    m_folder = pattern;
    sim::SetRegistryFolder(m_folder);
    sim::SetDeviceRegistryPath(m_pdo, L"USB\\VID_5157&PID_0005\\0001");
}

std::vector<std::pair<USHORT, ULONG>> EngineDeviceTest::RateRequests() const
{
    std::vector<std::pair<USHORT, ULONG>> requests;
    for (const sim::UsbControlRecord& record : sim::UsbControlLog()) {
        if (record.function == URB_FUNCTION_CLASS_ENDPOINT &&
            record.request == kSetSamplingFrequency && record.data.size() == 3) {
            requests.emplace_back(record.index,
                                  record.data[0] | record.data[1] << 8 | record.data[2] << 16);
        }
    }
    return requests;
}
