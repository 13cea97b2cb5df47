#include "asio/tests/AsioHost.h"

#include "USBdrv/pnp/tests/SessionClient.h"

#include <sim/com_classes.h>
#include <sim/modules.h>
#include <sim/threads.h>
#include <sim/usb_device.h>

#include <chrono>

namespace asiotest {

CHostCallbacks* CHostCallbacks::s_current = nullptr;

CHostCallbacks::CHostCallbacks()
    : m_table{&CHostCallbacks::BufferSwitch, &CHostCallbacks::SampleRateDidChange,
              &CHostCallbacks::AsioMessage, &CHostCallbacks::BufferSwitchTimeInfo}
{
    s_current = this;
}

CHostCallbacks::~CHostCallbacks()
{
    s_current = nullptr;
}

std::vector<CHostCallbacks::Switch> CHostCallbacks::Switches()
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_switches;
}

std::vector<int32_t> CHostCallbacks::Messages()
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_messages;
}

std::vector<double> CHostCallbacks::RateChanges()
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_rates;
}

void CHostCallbacks::Clear()
{
    sim::SettleThreads();
    std::lock_guard<std::mutex> hold(m_lock);
    m_switches.clear();
    m_messages.clear();
    m_rates.clear();
}

void CHostCallbacks::Record(int32_t half, const ASIOTime* time)
{
    Switch record{half, time != nullptr, time != nullptr ? time->timeInfo.flags : 0, {}, {}, {}};
    if (time != nullptr) {
        record.timeCode = time->timeCode.timeCodeSamples;
    }
    if (m_driver != nullptr) {
        m_driver->getSamplePosition(&record.position, &record.stamp);
    }
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_switches.push_back(record);
    }
    if (m_onSwitch) {
        m_onSwitch(half);
    }
    if (m_callOutputReady && m_driver != nullptr) {
        m_driver->outputReady();
    }
}

void CHostCallbacks::BufferSwitch(int32_t half, ASIOBool)
{
    s_current->Record(half, nullptr);
}

ASIOTime* CHostCallbacks::BufferSwitchTimeInfo(ASIOTime* params, int32_t half, ASIOBool)
{
    s_current->Record(half, params);
    return params;
}

void CHostCallbacks::SampleRateDidChange(ASIOSampleRate rate)
{
    std::lock_guard<std::mutex> hold(s_current->m_lock);
    s_current->m_rates.push_back(rate);
}

int32_t CHostCallbacks::AsioMessage(int32_t selector, int32_t, void*, double*)
{
    {
        std::lock_guard<std::mutex> hold(s_current->m_lock);
        s_current->m_messages.push_back(selector);
    }
    if (selector == kAsioSupportsTimeInfo) {
        return s_current->m_timeInfo ? 1 : 0;
    }
    return selector == kAsioEngineVersion ? 2 : 0;
}

void AsioHostTest::SetUp()
{
    PlugInDevice();
    ASSERT_FALSE(DeviceControlPath().empty());
    sim::MapModulePath(kModulePath, ASIO_MODULE_FILE);
    sim::RegisterInprocServer(kAsioClass, kModulePath);
    InHost([] { ASSERT_EQ(S_OK, CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)); });
}

void AsioHostTest::TearDown()
{
    if (!m_hostExited) {
        InHost([] { CoUninitialize(); });
        sim::ExitProcess(m_host);
    }
    if (DevicePlugged()) {
        UnplugDevice();
    }
}

IASIO* AsioHostTest::CreateDriver()
{
    IASIO* driver = nullptr;
    InHost([&] {
        EXPECT_EQ(S_OK, CoCreateInstance(kAsioClass, nullptr, CLSCTX_INPROC_SERVER, kAsioClass,
                                         reinterpret_cast<void**>(&driver)));
    });
    return driver;
}

void AsioHostTest::RunMs(uint32_t ms)
{
    sim::RunFor(std::chrono::milliseconds(ms));
}

void AsioHostTest::SetDevice(uint32_t rate, uint32_t frames, uint32_t bufferNumber)
{
    drvtest::CSessionClient panel("panel", DeviceControlPath());
    ASSERT_TRUE(panel.ApplySettings(rate, frames, bufferNumber));
    panel.Exit();
    StopStreamsAndLoop();
}

void AsioHostTest::StopStreamsAndLoop()
{
    drvtest::CSessionClient panel("panel", DeviceControlPath());
    DrvCommand stop = drvtest::CSessionClient::Command(DRVCLASS_PANEL, DRVCMD_PANEL_STOP_STREAMING);
    ASSERT_TRUE(panel.Send(&stop));
    panel.Exit();
    sim::FeedUsbInputFromOutput(kLoopDelay);
}

} // namespace asiotest
