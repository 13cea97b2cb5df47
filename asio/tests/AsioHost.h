// An ASIO host on the simulated machine: the USB driver loaded on the
// plugged-in device, the ASIO driver's module installed and registered as
// setup does, and a host process that creates the driver object through
// COM. The host's callbacks record what the driver does and answer every
// buffer switch as a host would.
#pragma once

#include "asio/AsioInterface.h"
#include "asio/tests/DeviceSide.h"

#include <objbase.h>

#include <sim/processes.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace asiotest {

// The device's own loop delay, so that its input never runs ahead of what
// its output has sent.
inline constexpr uint32_t kLoopDelay = 8;
inline constexpr wchar_t kModulePath[] = L"C:\\Program Files\\q57mz\\q57MZUSBAsio.dll";
// {477FBF12-000D-4FFC-9FFF-071540FCC5CC}
inline constexpr CLSID kAsioClass = {
    0x477FBF12, 0x000D, 0x4FFC, {0x9F, 0xFF, 0x07, 0x15, 0x40, 0xFC, 0xC5, 0xCC}};

// What the driver called back, in order, and the answers the host gives.
class CHostCallbacks
{
public:
    CHostCallbacks();
    ~CHostCallbacks();

    ASIOCallbacks* Table() { return &m_table; }
    bool m_timeInfo = false; // the answer to kAsioSupportsTimeInfo
    bool m_callOutputReady = true;
    IASIO* m_driver = nullptr; // for outputReady from the switch

    // Per switch: the half, and the host's work on it (reading the input
    // halves and filling the output halves of the buffers it created).
    std::function<void(int32_t half)> m_onSwitch;

    struct Switch
    {
        int32_t half;
        bool timeInfo;
        uint32_t flags;       // of the time info, for bufferSwitchTimeInfo
        ASIOSamples position; // getSamplePosition inside the switch
        ASIOTimeStamp stamp;
        ASIOSamples timeCode;
    };
    std::vector<Switch> Switches();
    std::vector<int32_t> Messages();
    std::vector<double> RateChanges();
    // Once the switch thread is waiting again.
    void Clear();

private:
    static void BufferSwitch(int32_t half, ASIOBool directProcess);
    static void SampleRateDidChange(ASIOSampleRate rate);
    static int32_t AsioMessage(int32_t selector, int32_t value, void* message, double* option);
    static ASIOTime* BufferSwitchTimeInfo(ASIOTime* params, int32_t half, ASIOBool directProcess);
    void Record(int32_t half, const ASIOTime* time);

    static CHostCallbacks* s_current;
    ASIOCallbacks m_table;
    std::mutex m_lock;
    std::vector<Switch> m_switches;
    std::vector<int32_t> m_messages;
    std::vector<double> m_rates;
};

class AsioHostTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    template <typename Body> void InHost(Body body) { sim::RunInProcess(m_host, body); }

    // A driver object through CoCreateInstance, the way hosts create it.
    IASIO* CreateDriver();
    // Runs the machine's clock with the host's threads.
    static void RunMs(uint32_t ms);
    // The panel's settings: rate, buffer size, buffer number; then the
    // streams stopped and the device's output looped back to its input, so
    // that the loop and the engine both count frames from the next start.
    void SetDevice(uint32_t rate, uint32_t frames, uint32_t bufferNumber);
    static void StopStreamsAndLoop();

    sim::Process m_host = sim::CreateProcess("asio host");
    bool m_hostExited = false;
};

} // namespace asiotest
