// The start-up diagnostic: one line per present USB device with the panel's
// numbers, its port and serial number; nothing for other devices or when a
// read fails, and every set and key given back.
#include "USBPan/UsbPortLog.h"

#include <windows.h>

#include <sim/processes.h>
#include <sim/registry_store.h>
#include <sim/setupapi.h>
#include <sim/user_registry.h>

#include <gtest/gtest.h>

#include "case_name.h"
#include "platform/setupapi/tests/usb_plug.h"

#include <string>
#include <vector>

namespace {

constexpr char kDeviceLine[] = "Port: Port_#0001.Hub_#0001   Serial number: 5&2f1c3a9&0&1\n";

class UsbPortLog : public testing::Test
{
protected:
    void TearDown() override
    {
        sim::ExitProcess(m_process);
        for (void* pdo : m_rootDevices) {
            hidtest::UnplugRootDevice(pdo);
        }
        if (hidtest::UsbAudioPlugged()) {
            hidtest::UnplugUsbAudio();
        }
    }

    // A USB-class device on the root bus whose hardware key has a port name
    // (or, with another value name, a key without one).
    void PlugWithPort(const wchar_t* deviceId, const wchar_t* serial, const wchar_t* port,
                      const wchar_t* valueName = L"PortName")
    {
        m_rootDevices.push_back(
            hidtest::PlugInRootDevice(deviceId, serial, hidtest::kUsbSetupClass));
        const std::wstring text = port;
        const auto* bytes = reinterpret_cast<const uint8_t*>(text.c_str());
        sim::WriteRegistryValue(
            L"\\Registry\\Machine\\System\\CurrentControlSet\\Enum\\" + std::wstring(deviceId) +
                L"\\" + serial + L"\\Device Parameters",
            valueName, REG_SZ, {bytes, bytes + (text.size() + 1) * sizeof(WCHAR)});
    }

    // What the diagnostic printed, with nothing of its left behind.
    std::string Logged()
    {
        testing::internal::CaptureStdout();
        sim::RunInProcess(m_process, [] { LogUsbPorts(); });
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(sim::LiveDeviceInfoSets(), 0u);
        EXPECT_EQ(sim::OpenUserKeyHandles(), 0u);
        return out;
    }

    sim::Process m_process = sim::CreateProcess("panel");
    std::vector<void*> m_rootDevices;
};

TEST_F(UsbPortLog, PrintsThePortAndSerialNumberOfTheDeviceOnly)
{
    hidtest::PlugInUsbAudio();
    PlugWithPort(L"USB\\VID_5157&PID_0077", L"OTHERPRODUCT", L"Port_#0002.Hub_#0001");
    PlugWithPort(L"USB\\VID_1234&PID_0005", L"OTHERVENDOR", L"Port_#0003.Hub_#0001");
    EXPECT_EQ(Logged(), kDeviceLine);
}

TEST_F(UsbPortLog, PrintsNothingWithoutTheDevice)
{
    PlugWithPort(L"USB\\VID_5157&PID_0077", L"OTHERPRODUCT", L"Port_#0002.Hub_#0001");
    EXPECT_EQ(Logged(), "");
}

TEST_F(UsbPortLog, SkipsADeviceWithoutAPortNameOrWithoutAHardwareKey)
{
    hidtest::PlugInUsbAudio();
    PlugWithPort(L"USB\\VID_5157&PID_0005", L"NOPORT", L"Port_#0004.Hub_#0001", L"LocationName");
    m_rootDevices.push_back(
        hidtest::PlugInRootDevice(L"USB\\VID_5157&PID_0005", L"NOKEY", hidtest::kUsbSetupClass));
    EXPECT_EQ(Logged(), kDeviceLine);
}

struct FailureCase
{
    const char* name;
    sim::SetupCall call;
    unsigned nth;
};
Q57_PRINT_CASE_AS_NAME(FailureCase)

const FailureCase kFailures[] = {
    {"ClassSet", sim::SetupCall::GetClassDevs, 1},
    {"InstanceIdSizeQuery", sim::SetupCall::GetDeviceInstanceId, 1},
    {"InstanceIdRead", sim::SetupCall::GetDeviceInstanceId, 2},
    {"HardwareKey", sim::SetupCall::OpenDevRegKey, 1},
};

class UsbPortLogFailures : public UsbPortLog, public testing::WithParamInterface<FailureCase>
{
};

TEST_P(UsbPortLogFailures, AFailedCallSkipsTheDeviceAndLeavesNothingOpen)
{
    hidtest::PlugInUsbAudio();
    sim::FailSetupCall(GetParam().call, GetParam().nth, ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(Logged(), "");
    // The failure was one call's: the next listing has the device again.
    EXPECT_EQ(Logged(), kDeviceLine);
}

INSTANTIATE_TEST_SUITE_P(Calls, UsbPortLogFailures, testing::ValuesIn(kFailures), sim::CaseName());

} // namespace
