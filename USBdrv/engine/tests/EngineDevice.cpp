#include "USBdrv/engine/tests/EngineDevice.h"

#include "USBdrv/PoolTags.h"
#include "USBdrv/usb/UsbStream.h"

#include <sim/io.h>
#include <sim/registry.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>

namespace {

constexpr ULONG kSettingsKeyType = PLUGPLAY_REGKEY_DRIVER | PLUGPLAY_REGKEY_CURRENT_HWPROFILE;
constexpr const wchar_t* kValueName = L"Mixerq57mz13";
constexpr const wchar_t* kDeviceRegistryPath = L"USB\\VID_5157&PID_0005\\0001";
constexpr uint32_t kStatusOffset = ENGINE_STREAM_MEMORY_BYTES - sizeof(DrvStatus);
constexpr USHORT kSetSamplingFrequency = 0x01;

// The device object's blocks: the engine ("Qov6") and the stream memory
// ("Qov4"), both zeroed at allocation.
constexpr ULONG kEngineTag = MakePoolTag('Q', 'o', 'v', '6');
constexpr ULONG kStreamMemoryTag = MakePoolTag('Q', 'o', 'v', '4');

uint8_t* AllocateZeroed(SIZE_T bytes, ULONG tag)
{
    auto* block = static_cast<uint8_t*>(ExAllocatePoolWithTag(NonPagedPoolNx, bytes, tag));
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    std::memset(block, 0, bytes);
    return block;
}

// The function driver the rig stands in for; its device only sits in the
// stack, every request goes to the device below it.
NTSTATUS RigDriverEntry(PDRIVER_OBJECT, PUNICODE_STRING)
{
    return STATUS_SUCCESS;
}

} // namespace

CEngineDevice::CEngineDevice()
    : m_streamMemory(AllocateZeroed(ENGINE_STREAM_MEMORY_BYTES, kStreamMemoryTag)),
      m_engine(*new(AllocateZeroed(sizeof(CUsbCommon), kEngineTag)) CUsbCommon),
      m_status(*new(m_streamMemory + kStatusOffset) DrvStatus)
{
    PlugIn();
}

CEngineDevice::~CEngineDevice()
{
    Stop();
    ReleaseDevice();
    // An unplugged device's object goes once nothing is attached to it.
    if (sim::UsbAudioPdo() != nullptr) {
        sim::UnplugUsbAudioDevice();
    }
    if (!m_folder.empty()) {
        sim::SetRegistryFolder("");
        std::filesystem::remove_all(m_folder);
    }
    ExFreePoolWithTag(&m_engine, kEngineTag);
    ExFreePoolWithTag(m_streamMemory, kStreamMemoryTag);
}

void CEngineDevice::PlugIn()
{
    Stop();
    ReleaseDevice();
    m_pdo = sim::UsbAudioDevicePresent() ? sim::UsbAudioPdo() : sim::PlugInUsbAudioDevice();
    if (m_pdo == nullptr) {
        return;
    }
    sim::SetDeviceRegistryPath(m_pdo, kDeviceRegistryPath);
    if (!NT_SUCCESS(sim::LoadDriver(&RigDriverEntry, L"\\Driver\\q57enginerig", &m_driver)) ||
        !NT_SUCCESS(
            IoCreateDevice(m_driver, 0, NULL, FILE_DEVICE_UNKNOWN, 0, FALSE, &m_functionDevice))) {
        return;
    }
    m_lowerDevice = IoAttachDeviceToDeviceStack(m_functionDevice, m_pdo);
    m_functionDevice->Flags &= ~DO_DEVICE_INITIALIZING;
    Construct();
}

void CEngineDevice::Construct()
{
    m_engine.Construct(m_functionDevice, m_pdo, m_lowerDevice, &m_device);
    // The device object fills them in once the engine is constructed.
    m_engine.m_callOuts = m_callOuts;
    m_constructed = true;
}

void CEngineDevice::ReleaseDevice()
{
    if (m_functionDevice != nullptr) {
        if (m_lowerDevice != nullptr) {
            IoDetachDevice(m_lowerDevice);
        }
        IoDeleteDevice(m_functionDevice);
    }
    if (m_driver != nullptr) {
        sim::UnloadDriver(m_driver);
    }
    m_functionDevice = nullptr;
    m_lowerDevice = nullptr;
    m_driver = nullptr;
}

NTSTATUS CEngineDevice::Start()
{
    if (m_lowerDevice == nullptr) {
        return STATUS_NO_SUCH_DEVICE;
    }
    if (!m_constructed) {
        std::memset(m_streamMemory, 0, ENGINE_STREAM_MEMORY_BYTES);
        Construct();
    }
    return m_engine.Init(m_streamMemory, &m_status, 0);
}

void CEngineDevice::Stop()
{
    if (!m_constructed) {
        return;
    }
    m_engine.Destroy();
    m_constructed = false;
}

void CEngineDevice::UseCallOuts(const UsbCommonCallOuts* callOuts)
{
    m_callOuts = callOuts;
    if (m_constructed) {
        m_engine.m_callOuts = callOuts;
    }
}

NTSTATUS CEngineDevice::StartStreaming()
{
    m_engine.SetStreaming(1);
    return m_engine.m_streaming != 0 ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

LONG CEngineDevice::Pending(uint32_t direction)
{
    UsbStream* stream =
        direction == DRVDIR_INPUT ? m_engine.m_inputStream : m_engine.m_outputStream;
    return stream == nullptr ? 0 : PendingTransfers(stream);
}

uint32_t CEngineDevice::DeviceQueued(bool capture)
{
    const sim::UsbAudioDeviceState state = sim::UsbAudioDeviceStateNow();
    return capture ? state.pendingCapture : state.pendingPlayback;
}

std::wstring CEngineDevice::SettingsKeyPath() const
{
    return sim::DeviceRegistryKeyPath(m_pdo, kSettingsKeyType);
}

void CEngineDevice::StoreValue(uint32_t type, const std::vector<uint8_t>& bytes)
{
    sim::WriteRegistryValue(SettingsKeyPath(), kValueName, type, bytes);
}

void CEngineDevice::StoreBlock(const DrvSetBlock& block)
{
    StoreValue(REG_BINARY, Bytes(block));
}

void CEngineDevice::StoreSettings(uint32_t rate, uint32_t latency, uint32_t bufferNumber)
{
    DrvSetBlock block = Defaults();
    block.sampleRate = rate;
    block.latency = latency;
    block.bufferNumber = bufferNumber;
    StoreBlock(block);
}

bool CEngineDevice::StoredBlock(DrvSetBlock* block) const
{
    const auto value = sim::ReadRegistryValue(SettingsKeyPath(), kValueName);
    if (!value.has_value() || value->type != REG_BINARY || value->data.size() != sizeof(*block)) {
        return false;
    }
    std::memcpy(block, value->data.data(), sizeof(*block));
    return true;
}

DrvSetBlock CEngineDevice::Defaults()
{
    DrvSetBlock block;
    CUsbCommon::DefaultSettings(&block);
    return block;
}

std::vector<uint8_t> CEngineDevice::Bytes(const DrvSetBlock& block)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(&block);
    return std::vector<uint8_t>(bytes, bytes + sizeof(block));
}

bool CEngineDevice::UseRegistryFolder()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "q57-engine-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        return false;
    }
    m_folder = pattern;
    sim::SetRegistryFolder(m_folder);
    sim::SetDeviceRegistryPath(m_pdo, kDeviceRegistryPath);
    return true;
}

std::vector<std::pair<USHORT, ULONG>> CEngineDevice::RateRequests()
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
