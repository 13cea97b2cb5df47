// SetupAPI's driver-information calls over the installed controller driver,
// as the panel reads its title and the HID numbers: the devices of the
// control interface's set, their compatible drivers with maker, provider,
// description and version, and the device's first hardware ID.
#include <windows.h>

#include <setupapi.h>

#include "devaccess/tests/DriverSide.h"
#include "platform/setupapi/tests/usb_plug.h"
#include "shared/DrvControlGuid.h"

#include <sim/processes.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hidapptest {
namespace {

class DriverInfoTest : public testing::Test
{
protected:
    void SetUp() override { ASSERT_FALSE(PlugInWithDriver().empty()); }

    void TearDown() override
    {
        sim::ExitProcess(m_process);
        hidtest::UnplugUsbAudio();
    }

    sim::Process m_process = sim::CreateProcess("panel");
};

TEST_F(DriverInfoTest, TheControllerDriverAndTheHardwareIdsOfItsDeviceAreFound)
{
    sim::RunInProcess(m_process, [&] {
        HDEVINFO set = SetupDiGetClassDevsW(&GUID_DEVINTERFACE_DRVCONTROL, nullptr, nullptr,
                                            DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
        ASSERT_NE(set, INVALID_HANDLE_VALUE);
        SP_DEVINFO_DATA device{};
        device.cbSize = sizeof device;
        ASSERT_TRUE(SetupDiEnumDeviceInfo(set, 0, &device));
        SP_DEVINFO_DATA none{};
        none.cbSize = sizeof none;
        EXPECT_FALSE(SetupDiEnumDeviceInfo(set, 1, &none));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));

        SP_DEVINSTALL_PARAMS_W params{};
        params.cbSize = sizeof params;
        ASSERT_TRUE(SetupDiGetDeviceInstallParamsW(set, &device, &params));
        params.FlagsEx |= 0x06010800;
        ASSERT_TRUE(SetupDiSetDeviceInstallParamsW(set, &device, &params));
        ASSERT_TRUE(SetupDiGetDeviceInstallParamsW(set, &device, &params));
        EXPECT_EQ(params.FlagsEx, 0x06010800u);

        SP_DRVINFO_DATA_W driver{};
        driver.cbSize = sizeof driver;
        EXPECT_FALSE(SetupDiEnumDriverInfoW(set, &device, SPDIT_COMPATDRIVER, 0, &driver));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS)); // no list built yet
        ASSERT_TRUE(SetupDiBuildDriverInfoList(set, &device, SPDIT_COMPATDRIVER));
        ASSERT_TRUE(SetupDiEnumDriverInfoW(set, &device, SPDIT_COMPATDRIVER, 0, &driver));
        EXPECT_EQ(std::wstring(driver.MfgName), L"BRISOVA");
        EXPECT_EQ(std::wstring(driver.ProviderName), L"BRISOVA");
        EXPECT_EQ(std::wstring(driver.Description), L"q57mz Controller driver");
        EXPECT_EQ(driver.DriverVersion >> 48, 1u);
        EXPECT_EQ((driver.DriverVersion >> 32) & 0xFFFF, 3u);
        EXPECT_FALSE(SetupDiEnumDriverInfoW(set, &device, SPDIT_COMPATDRIVER, 1, &driver));

        ASSERT_TRUE(SetupDiEnumDriverInfoW(set, &device, SPDIT_COMPATDRIVER, 0, &driver));
        DWORD required = 0;
        EXPECT_FALSE(SetupDiGetDriverInfoDetailW(set, &device, &driver, nullptr, 0, &required));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
        std::vector<BYTE> storage(required);
        auto* detail = reinterpret_cast<PSP_DRVINFO_DETAIL_DATA_W>(storage.data());
        detail->cbSize = sizeof(SP_DRVINFO_DETAIL_DATA_W);
        ASSERT_TRUE(SetupDiGetDriverInfoDetailW(set, &device, &driver, detail, required, nullptr));
        EXPECT_EQ(std::wstring(detail->DrvDescription), L"q57mz Controller driver");
        EXPECT_EQ(std::wstring(detail->HardwareID), L"USB\\VID_5157&PID_0005");

        BYTE ids[2048];
        DWORD type = 0;
        ASSERT_TRUE(SetupDiGetDeviceRegistryPropertyW(set, &device, SPDRP_HARDWAREID, &type, ids,
                                                      sizeof ids, &required));
        EXPECT_EQ(type, static_cast<DWORD>(REG_MULTI_SZ));
        const auto* first = reinterpret_cast<const WCHAR*>(ids);
        EXPECT_EQ(std::wstring(first), L"USB\\VID_5157&PID_0005&REV_0001");
        const WCHAR* second = first + wcslen(first) + 1;
        EXPECT_EQ(std::wstring(second), L"USB\\VID_5157&PID_0005");
        EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyW(set, &device, SPDRP_HARDWAREID, &type, ids,
                                                       8, &required));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
        EXPECT_EQ(required, (wcslen(first) + 1 + wcslen(second) + 1 + 1) * sizeof(WCHAR));

        EXPECT_TRUE(SetupDiDestroyDriverInfoList(set, &device, SPDIT_COMPATDRIVER));
        EXPECT_FALSE(SetupDiEnumDriverInfoW(set, &device, SPDIT_COMPATDRIVER, 0, &driver));
        EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
    });
}

} // namespace
} // namespace hidapptest
