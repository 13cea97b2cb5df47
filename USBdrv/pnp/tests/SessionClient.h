// A client of the control interface in a simulated user process, as the
// panel and the ASIO driver are: it opens the interface, maps the status
// block, registers events and runs ASIO channels. Plain types only, so
// kernel-side tests and tools use it beside the driver rig.
#pragma once

#include "shared/DrvCommand.h"
#include "shared/DrvStatus.h"

#include <sim/processes.h>

#include <cstdint>
#include <string>
#include <vector>

namespace drvtest {

class CSessionClient
{
public:
    CSessionClient(const std::string& name, const std::wstring& path);
    ~CSessionClient();
    CSessionClient(const CSessionClient&) = delete;
    CSessionClient& operator=(const CSessionClient&) = delete;

    bool Opened() const { return m_device != nullptr; }
    // One DrvCommand through DeviceIoControl; false with the last error.
    bool Send(DrvCommand* record, uint32_t* error = nullptr);
    static DrvCommand Command(uint32_t commandClass, uint32_t command);

    bool Identify(uint32_t* major, uint32_t* minor);
    // The panel's status mapping with its unmap event, or the ASIO host's.
    bool MapStatus(bool asio);
    bool ReadStatus(DrvStatus* status);
    bool SetUnmapEvent();
    // How often the unmap event has been set since the last call.
    uint32_t UnmapSignals();

    // The panel's way to set the device up: rate and buffer number with the
    // settings block, then the buffer size.
    bool ApplySettings(uint32_t rate, uint32_t frames, uint32_t bufferNumber);

    // Audio memory for every channel's two halves of `frames` samples, the
    // period event, and channels started by mask.
    bool StartAsio(uint32_t outputMask, uint32_t inputMask, uint32_t frames);
    bool StartChannels(uint32_t outputMask, uint32_t inputMask, uint32_t onOff = 1);
    // Waits up to `ms` of host time for the period event.
    bool WaitForPeriod(uint32_t ms);
    // Fills `half` of every output channel with `sample` values from `fill`
    // and hands the half to the driver.
    bool OutputReady(uint32_t half, int32_t (*fill)(uint32_t channel, uint32_t frame, void*),
                     void* context);
    int32_t InputPeak(uint32_t channel, uint32_t half);
    // The samples of one input half, as the host reads them.
    std::vector<int32_t> Input(uint32_t channel, uint32_t half);

    void CloseDevice();
    void Exit();

private:
    int32_t* Half(uint32_t direction, uint32_t channel, uint32_t half);

    sim::Process m_process = nullptr;
    void* m_device = nullptr;
    void* m_unmapEvent = nullptr;
    void* m_periodEvent = nullptr;
    std::uint64_t m_statusAddress = 0;
    std::uint64_t m_memory = 0;
    std::uint32_t m_frames = 0;
    bool m_exited = false;
};

} // namespace drvtest
