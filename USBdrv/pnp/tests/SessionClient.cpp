#include "USBdrv/pnp/tests/SessionClient.h"

#include <windows.h>

#include "shared/DrvClientKind.h"
#include "shared/DrvSetBlock.h"

#include <algorithm>
#include <cstdlib>

namespace drvtest {
namespace {

constexpr uint32_t kChannels = 4;
constexpr uint32_t kHalves = 2;
constexpr uint32_t kDirections = 2;
constexpr uint64_t kOwnerKey = 0x5E55;
constexpr uint32_t kPage = 4096;

HANDLE AsHandle(void* handle)
{
    return static_cast<HANDLE>(handle);
}

} // namespace

CSessionClient::CSessionClient(const std::string& name, const std::wstring& path)
    : m_process(sim::CreateProcess(name))
{
    sim::RunInProcess(m_process, [&] {
        HANDLE device = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        m_device = device == INVALID_HANDLE_VALUE ? nullptr : device;
    });
}

CSessionClient::~CSessionClient()
{
    Exit();
}

DrvCommand CSessionClient::Command(uint32_t commandClass, uint32_t command)
{
    DrvCommand record = {};
    record.commandClass = commandClass;
    record.command = command;
    return record;
}

bool CSessionClient::Send(DrvCommand* record, uint32_t* error)
{
    BOOL ok = FALSE;
    sim::RunInProcess(m_process, [&] {
        DWORD bytes = 0;
        ok = DeviceIoControl(AsHandle(m_device), IOCTL_DRV_CONTROL, record, sizeof(*record), record,
                             sizeof(*record), &bytes, nullptr);
        if (error != nullptr) {
            *error = ok ? ERROR_SUCCESS : GetLastError();
        }
    });
    return ok != FALSE;
}

bool CSessionClient::Identify(uint32_t* major, uint32_t* minor)
{
    DrvCommand record = Command(DRVCLASS_DRIVER, DRVCMD_DRIVER_IDENTIFY);
    if (!Send(&record)) {
        return false;
    }
    *major = record.versionMajor;
    *minor = record.versionMinor;
    return true;
}

bool CSessionClient::MapStatus(bool asio)
{
    DrvCommand record = asio ? Command(DRVCLASS_ASIO, DRVCMD_ASIO_MAP_STATUS)
                             : Command(DRVCLASS_PANEL, DRVCMD_PANEL_MAP_STATUS);
    record.mapFlag = 1;
    if (!Send(&record) || record.statusAddress == 0) {
        return false;
    }
    m_statusAddress = record.statusAddress;
    return true;
}

bool CSessionClient::ReadStatus(DrvStatus* status)
{
    if (m_statusAddress == 0) {
        return false;
    }
    sim::RunInProcess(m_process,
                      [&] { *status = *reinterpret_cast<const DrvStatus*>(m_statusAddress); });
    return true;
}

bool CSessionClient::SetUnmapEvent()
{
    sim::RunInProcess(m_process,
                      [&] { m_unmapEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr); });
    DrvCommand record = Command(DRVCLASS_PANEL, DRVCMD_PANEL_SET_UNMAP_EVENT);
    record.panelEvent = reinterpret_cast<uint64_t>(m_unmapEvent);
    return m_unmapEvent != nullptr && Send(&record);
}

uint32_t CSessionClient::UnmapSignals()
{
    uint32_t signals = 0;
    sim::RunInProcess(m_process, [&] {
        while (WaitForSingleObject(AsHandle(m_unmapEvent), 0) == WAIT_OBJECT_0) {
            ++signals;
        }
    });
    return signals;
}

int32_t* CSessionClient::Half(uint32_t direction, uint32_t channel, uint32_t half)
{
    // Each half has room for the largest buffer size, as the driver checks.
    const uint64_t index = (direction * kChannels + channel) * kHalves + half;
    return reinterpret_cast<int32_t*>(m_memory + index * DRV_LATENCY_MAX * sizeof(int32_t));
}

bool CSessionClient::StartAsio(uint32_t outputMask, uint32_t inputMask, uint32_t frames)
{
    m_frames = frames;
    const uint32_t bytes = kDirections * kChannels * kHalves * DRV_LATENCY_MAX * sizeof(int32_t);
    DrvCommand alloc = Command(DRVCLASS_ASIO, DRVCMD_ASIO_ALLOC_MEMORY);
    alloc.ownerKey = kOwnerKey;
    alloc.memorySize = (bytes + kPage - 1) / kPage * kPage;
    alloc.addressOut = reinterpret_cast<uint64_t>(&m_memory);
    if (!Send(&alloc) || m_memory == 0) {
        return false;
    }
    for (uint32_t direction = 0; direction < kDirections; ++direction) {
        for (uint32_t channel = 0; channel < kChannels; ++channel) {
            for (uint32_t half = 0; half < kHalves; ++half) {
                DrvCommand buffer = Command(DRVCLASS_ASIO, DRVCMD_ASIO_SET_BUFFER);
                buffer.ownerKey = kOwnerKey;
                buffer.direction = direction;
                buffer.channel = channel;
                buffer.half = half;
                buffer.bufferAddress = reinterpret_cast<uint64_t>(Half(direction, channel, half));
                buffer.stride = 1;
                if (!Send(&buffer)) {
                    return false;
                }
            }
        }
    }
    sim::RunInProcess(m_process,
                      [&] { m_periodEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr); });
    DrvCommand event = Command(DRVCLASS_ASIO, DRVCMD_ASIO_SET_EVENT);
    event.asioEvent = reinterpret_cast<uint64_t>(m_periodEvent);
    if (!Send(&event)) {
        return false;
    }
    return StartChannels(outputMask, inputMask);
}

bool CSessionClient::StartChannels(uint32_t outputMask, uint32_t inputMask, uint32_t onOff)
{
    DrvCommand start = Command(DRVCLASS_ASIO, DRVCMD_ASIO_START_CHANNELS);
    start.outputMask = outputMask;
    start.inputMask = inputMask;
    start.onOff = onOff;
    return Send(&start);
}

bool CSessionClient::ApplySettings(uint32_t rate, uint32_t frames, uint32_t bufferNumber)
{
    DrvSetBlock block = {};
    DrvCommand get = Command(DRVCLASS_PANEL, DRVCMD_PANEL_GET_SETTINGS);
    get.settingsAddress = reinterpret_cast<uint64_t>(&block);
    if (!Send(&get)) {
        return false;
    }
    block.sampleRate = rate;
    block.bufferNumber = bufferNumber;
    DrvCommand set = Command(DRVCLASS_PANEL, DRVCMD_PANEL_SET_SETTINGS);
    set.settingsAddress = reinterpret_cast<uint64_t>(&block);
    DrvCommand latency = Command(DRVCLASS_PANEL, DRVCMD_PANEL_SET_LATENCY);
    latency.latency = frames;
    return Send(&set) && Send(&latency);
}

bool CSessionClient::WaitForPeriod(uint32_t ms)
{
    DWORD result = WAIT_FAILED;
    sim::RunInProcess(m_process,
                      [&] { result = WaitForSingleObject(AsHandle(m_periodEvent), ms); });
    return result == WAIT_OBJECT_0;
}

bool CSessionClient::OutputReady(uint32_t half,
                                 int32_t (*fill)(uint32_t channel, uint32_t frame, void*),
                                 void* context)
{
    sim::RunInProcess(m_process, [&] {
        for (uint32_t channel = 0; channel < kChannels; ++channel) {
            int32_t* samples = Half(DRVDIR_OUTPUT, channel, half);
            for (uint32_t frame = 0; frame < m_frames; ++frame) {
                samples[frame] = fill(channel, frame, context);
            }
        }
    });
    DrvCommand ready = Command(DRVCLASS_ASIO, DRVCMD_ASIO_OUTPUT_READY);
    ready.asioHalf = half;
    ready.asioStarted = 1;
    return Send(&ready);
}

int32_t CSessionClient::InputPeak(uint32_t channel, uint32_t half)
{
    int32_t peak = 0;
    sim::RunInProcess(m_process, [&] {
        const int32_t* samples = Half(DRVDIR_INPUT, channel, half);
        for (uint32_t frame = 0; frame < m_frames; ++frame) {
            peak =
                std::max(peak, samples[frame] == INT32_MIN ? INT32_MAX : std::abs(samples[frame]));
        }
    });
    return peak;
}

std::vector<int32_t> CSessionClient::Input(uint32_t channel, uint32_t half)
{
    std::vector<int32_t> samples(m_frames);
    sim::RunInProcess(m_process, [&] {
        std::copy_n(Half(DRVDIR_INPUT, channel, half), m_frames, samples.begin());
    });
    return samples;
}

void CSessionClient::CloseDevice()
{
    if (m_device != nullptr && !m_exited) {
        sim::RunInProcess(m_process, [&] { CloseHandle(AsHandle(m_device)); });
        m_device = nullptr;
    }
}

// The process's exit closes whatever handles it still holds.
void CSessionClient::Exit()
{
    if (!m_exited) {
        sim::ExitProcess(m_process);
        m_exited = true;
        m_device = nullptr;
    }
}

} // namespace drvtest
