// Sets of a setup class's devices: the class GUID found by its name, which
// devices a set holds, their instance IDs with the size protocol, and the
// hardware key with the port name the USB bus records for its device.
#include <windows.h>

#include <setupapi.h>

#include <sim/machine.h>
#include <sim/processes.h>
#include <sim/registry_store.h>
#include <sim/setupapi.h>
#include <sim/user_registry.h>

#include <gtest/gtest.h>

#include "case_name.h"
#include "interface_driver.h"
#include "setup_records.h"
#include "usb_plug.h"

#include <string>
#include <vector>

namespace setupapitest {
namespace {

using hidtest::kUsbSetupClass;

constexpr wchar_t kUsbInstance[] = L"USB\\VID_5157&PID_0005\\5&2f1c3a9&0&1";

// The hardware key's handle among what the test would leave behind.
bool KeyProblemReported()
{
    for (const std::string& problem : sim::MachineProblems()) {
        if (problem.find("registry key handle") != std::string::npos &&
            problem.find("\\Device Parameters") != std::string::npos) {
            return true;
        }
    }
    return false;
}

struct NameCase
{
    const char* name;
    const wchar_t* className;
    DWORD listSize;
    BOOL result;
    DWORD error; // when the result is FALSE
    DWORD required;
    bool filled;
};
Q57_PRINT_CASE_AS_NAME(NameCase)

const NameCase kNameCases[] = {
    {"Usb", L"USB", 1, TRUE, 0, 1, true},
    {"CaseBlind", L"usb", 4, TRUE, 0, 1, true},
    {"SizeQuery", L"USB", 0, FALSE, ERROR_INSUFFICIENT_BUFFER, 1, false},
    {"UnknownClass", L"NoSuchClass", 1, TRUE, 0, 0, false},
};

class ClassGuidsFromName : public testing::TestWithParam<NameCase>
{
};

TEST_P(ClassGuidsFromName, GivesTheGuidsAndTheirNumber)
{
    const NameCase& c = GetParam();
    GUID list[4] = {};
    DWORD required = 99;
    SetLastError(0);
    EXPECT_EQ(SetupDiClassGuidsFromNameW(c.className, c.listSize == 0 ? nullptr : list, c.listSize,
                                         &required),
              c.result);
    if (!c.result) {
        EXPECT_EQ(GetLastError(), c.error);
    }
    EXPECT_EQ(required, c.required);
    EXPECT_EQ(list[0] == kUsbSetupClass, c.filled);
    EXPECT_EQ(list[1], GUID{});
}

INSTANTIATE_TEST_SUITE_P(Cases, ClassGuidsFromName, testing::ValuesIn(kNameCases), sim::CaseName());

class SetupClassSets : public testing::Test
{
protected:
    void SetUp() override { InstallInterfaceDriver(); }

    void TearDown() override
    {
        sim::ExitProcess(m_process);
        for (void* pdo : m_devices) {
            if (InTree(pdo)) {
                Unplug(pdo);
            }
        }
        if (hidtest::UsbAudioPlugged()) {
            hidtest::UnplugUsbAudio();
        }
    }

    void* Plug(const wchar_t* instanceId, const GUID& setupClass)
    {
        m_devices.push_back(PlugIn({instanceId, true, false, setupClass}));
        return m_devices.back();
    }

    template <typename Body> void InProcess(Body body) { sim::RunInProcess(m_process, body); }

    // The instance IDs of a class's set, each read with a size query first.
    std::vector<std::wstring> InstanceIds(const GUID& setupClass, DWORD flags)
    {
        std::vector<std::wstring> ids;
        InProcess([&] {
            HDEVINFO set = SetupDiGetClassDevsW(&setupClass, nullptr, nullptr, flags);
            ASSERT_NE(set, INVALID_HANDLE_VALUE);
            SP_DEVINFO_DATA device = DeviceData();
            for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &device); ++i) {
                DWORD required = 0;
                EXPECT_FALSE(SetupDiGetDeviceInstanceIdW(set, &device, nullptr, 0, &required));
                EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
                std::vector<WCHAR> id(required);
                EXPECT_TRUE(
                    SetupDiGetDeviceInstanceIdW(set, &device, id.data(), required, nullptr));
                ids.emplace_back(id.data());
            }
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
            EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
        });
        return ids;
    }

    sim::Process m_process = sim::CreateProcess("client");
    std::vector<void*> m_devices;
};

TEST_F(SetupClassSets, HoldTheClassesDevicesAndWithPresentOnlyThosePresent)
{
    constexpr GUID kOtherClass = {
        0x4d36e96c, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
    void* removed = Plug(L"0000", kUsbSetupClass);
    Plug(L"0001", kOtherClass);
    Plug(L"0002", kUsbSetupClass);
    hidtest::PlugInUsbAudio();
    HoldHandle(removed);
    Unplug(removed); // surprise-removed, in the tree until the handle goes
    ASSERT_TRUE(InTree(removed));

    EXPECT_EQ(InstanceIds(kUsbSetupClass, DIGCF_PRESENT),
              (std::vector<std::wstring>{L"ROOT\\Q57TIFACE\\0002", kUsbInstance}));
    EXPECT_EQ(InstanceIds(kUsbSetupClass, 0),
              (std::vector<std::wstring>{L"ROOT\\Q57TIFACE\\0000", L"ROOT\\Q57TIFACE\\0002",
                                         kUsbInstance}));
    EXPECT_EQ(InstanceIds(kOtherClass, DIGCF_PRESENT),
              (std::vector<std::wstring>{L"ROOT\\Q57TIFACE\\0001"}));
    hidtest::UnplugUsbAudio();
    EXPECT_EQ(InstanceIds(kUsbSetupClass, DIGCF_PRESENT),
              (std::vector<std::wstring>{L"ROOT\\Q57TIFACE\\0002"}));
    ReleaseHandle(removed);
    EXPECT_EQ(InstanceIds(kUsbSetupClass, 0),
              (std::vector<std::wstring>{L"ROOT\\Q57TIFACE\\0002"}));
}

TEST_F(SetupClassSets, TheInstanceIdFollowsTheSizeProtocol)
{
    Plug(L"0000", kUsbSetupClass);
    const std::wstring id = L"ROOT\\Q57TIFACE\\0000";
    const DWORD whole = static_cast<DWORD>(id.size() + 1);
    InProcess([&] {
        HDEVINFO set = SetupDiGetClassDevsW(&kUsbSetupClass, nullptr, nullptr, DIGCF_PRESENT);
        SP_DEVINFO_DATA device = DeviceData();
        ASSERT_TRUE(SetupDiEnumDeviceInfo(set, 0, &device));
        WCHAR buffer[64];
        DWORD required = 0;
        // One character short: nothing but the size.
        std::fill(std::begin(buffer), std::end(buffer), L'#');
        EXPECT_FALSE(SetupDiGetDeviceInstanceIdW(set, &device, buffer, whole - 1, &required));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
        EXPECT_EQ(required, whole);
        EXPECT_EQ(buffer[0], L'#');
        // Exactly the size, without asking for it.
        EXPECT_TRUE(SetupDiGetDeviceInstanceIdW(set, &device, buffer, whole, nullptr));
        EXPECT_EQ(std::wstring(buffer), id);
        // No buffer with a size, a device record of no set's, a destroyed set.
        EXPECT_FALSE(SetupDiGetDeviceInstanceIdW(set, &device, nullptr, whole, &required));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_USER_BUFFER));
        SP_DEVINFO_DATA unknown = DeviceData();
        EXPECT_FALSE(SetupDiGetDeviceInstanceIdW(set, &unknown, buffer, 64, &required));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
        EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
        EXPECT_FALSE(SetupDiGetDeviceInstanceIdW(set, &device, buffer, 64, &required));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    });
}

TEST_F(SetupClassSets, TheHardwareKeyHoldsThePortTheBusRecordedAndIsTheDriversKey)
{
    hidtest::PlugInUsbAudio();
    Plug(L"0000", kUsbSetupClass); // never had a hardware key made
    InProcess([&] {
        HDEVINFO set = SetupDiGetClassDevsW(&kUsbSetupClass, nullptr, nullptr, DIGCF_PRESENT);
        SP_DEVINFO_DATA root = DeviceData();
        SP_DEVINFO_DATA usb = DeviceData();
        ASSERT_TRUE(SetupDiEnumDeviceInfo(set, 0, &usb));
        ASSERT_TRUE(SetupDiEnumDeviceInfo(set, 1, &root));

        HKEY key = SetupDiOpenDevRegKey(set, &usb, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        ASSERT_NE(key, static_cast<HKEY>(INVALID_HANDLE_VALUE));
        WCHAR port[64] = {};
        DWORD type = 0;
        DWORD bytes = sizeof(port);
        EXPECT_EQ(RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<LPBYTE>(port),
                                   &bytes),
                  ERROR_SUCCESS);
        EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
        EXPECT_EQ(std::wstring(port), L"Port_#0001.Hub_#0001");
        // Opened for reading only.
        const DWORD one = 1;
        EXPECT_EQ(RegSetValueExW(key, L"Written", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one),
                                 sizeof(one)),
                  ERROR_ACCESS_DENIED);
        EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);

        SetLastError(0);
        EXPECT_EQ(SetupDiOpenDevRegKey(set, &root, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ),
                  static_cast<HKEY>(INVALID_HANDLE_VALUE));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_KEY_DOES_NOT_EXIST));
        SP_DEVINFO_DATA unknown = DeviceData();
        EXPECT_EQ(SetupDiOpenDevRegKey(set, &unknown, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ),
                  static_cast<HKEY>(INVALID_HANDLE_VALUE));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
        EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
    });
    // The key the kernel's IoOpenDeviceRegistryKey(PLUGPLAY_REGKEY_DEVICE) opens.
    EXPECT_TRUE(sim::ReadRegistryValue(L"\\Registry\\Machine\\System\\CurrentControlSet\\Enum\\" +
                                           std::wstring(kUsbInstance) + L"\\Device Parameters",
                                       L"PortName")
                    .has_value());
}

TEST_F(SetupClassSets, AHardwareKeyNeverClosedIsAProblemOfTheTest)
{
    hidtest::PlugInUsbAudio();
    HKEY key = nullptr;
    InProcess([&] {
        HDEVINFO set = SetupDiGetClassDevsW(&kUsbSetupClass, nullptr, nullptr, DIGCF_PRESENT);
        SP_DEVINFO_DATA usb = DeviceData();
        ASSERT_TRUE(SetupDiEnumDeviceInfo(set, 0, &usb));
        key = SetupDiOpenDevRegKey(set, &usb, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
    });
    ASSERT_EQ(sim::OpenUserKeyHandles(), 1u);
    EXPECT_TRUE(KeyProblemReported());
    InProcess([&] { EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS); });
    EXPECT_FALSE(KeyProblemReported());
}

TEST_F(SetupClassSets, InjectedFailuresFailTheInstanceIdAndTheKey)
{
    hidtest::PlugInUsbAudio();
    InProcess([&] {
        HDEVINFO set = SetupDiGetClassDevsW(&kUsbSetupClass, nullptr, nullptr, DIGCF_PRESENT);
        SP_DEVINFO_DATA usb = DeviceData();
        ASSERT_TRUE(SetupDiEnumDeviceInfo(set, 0, &usb));
        sim::FailSetupCall(sim::SetupCall::GetDeviceInstanceId, 1, ERROR_NOT_ENOUGH_MEMORY);
        sim::FailSetupCall(sim::SetupCall::OpenDevRegKey, 1, ERROR_ACCESS_DENIED);
        WCHAR id[64];
        EXPECT_FALSE(SetupDiGetDeviceInstanceIdW(set, &usb, id, 64, nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
        EXPECT_EQ(SetupDiOpenDevRegKey(set, &usb, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ),
                  static_cast<HKEY>(INVALID_HANDLE_VALUE));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
        EXPECT_EQ(sim::OpenUserKeyHandles(), 0u);
        EXPECT_TRUE(SetupDiGetDeviceInstanceIdW(set, &usb, id, 64, nullptr));
        EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
    });
}

} // namespace
} // namespace setupapitest
