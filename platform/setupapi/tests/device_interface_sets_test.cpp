// Device information sets over the PnP manager's interfaces: which
// interfaces a set holds and in what order, the detail record's size-query
// protocol in both character widths, the enumeration's end, and opening a
// path, which holds off a surprise-removed device's removal.
#include <windows.h>

#include <setupapi.h>

#include <sim/machine.h>
#include <sim/processes.h>
#include <sim/setupapi.h>

#include <gtest/gtest.h>

#include "case_name.h"
#include "interface_driver.h"
#include "setup_records.h"

#include <cstddef>
#include <string>
#include <vector>

namespace setupapitest {
namespace {

constexpr DWORD kFixedPart = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath);

bool SetProblemReported()
{
    for (const std::string& problem : sim::MachineProblems()) {
        if (problem.find("SetupDiDestroyDeviceInfoList") != std::string::npos) {
            return true;
        }
    }
    return false;
}

std::wstring PathOf(const wchar_t* instanceId, const GUID& interfaceClass)
{
    wchar_t guid[40];
    swprintf(guid, 40, L"{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", interfaceClass.Data1,
             interfaceClass.Data2, interfaceClass.Data3, interfaceClass.Data4[0],
             interfaceClass.Data4[1], interfaceClass.Data4[2], interfaceClass.Data4[3],
             interfaceClass.Data4[4], interfaceClass.Data4[5], interfaceClass.Data4[6],
             interfaceClass.Data4[7]);
    return std::wstring(L"\\\\?\\ROOT#Q57TIFACE#") + instanceId + L"#" + guid;
}

class DeviceInterfaceSets : public testing::Test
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
    }

    void* Plug(const wchar_t* instanceId, bool enableA = true, bool enableB = false)
    {
        m_devices.push_back(PlugIn({instanceId, enableA, enableB}));
        return m_devices.back();
    }

    template <typename Body> void InProcess(Body body) { sim::RunInProcess(m_process, body); }

    // The paths of a set's interfaces of `interfaceClass`, by the wide detail.
    static std::vector<std::wstring> Paths(HDEVINFO set, const GUID& interfaceClass,
                                           std::vector<DWORD>* flags = nullptr)
    {
        std::vector<std::wstring> paths;
        SP_DEVICE_INTERFACE_DATA data = InterfaceData();
        for (DWORD i = 0; SetupDiEnumDeviceInterfaces(set, nullptr, &interfaceClass, i, &data);
             ++i) {
            alignas(8) BYTE buffer[512];
            auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer);
            detail->cbSize = sizeof(*detail);
            EXPECT_TRUE(SetupDiGetDeviceInterfaceDetailW(set, &data, detail, sizeof(buffer),
                                                         nullptr, nullptr));
            paths.push_back(detail->DevicePath);
            if (flags != nullptr) {
                flags->push_back(data.Flags);
            }
        }
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
        return paths;
    }

    sim::Process m_process = sim::CreateProcess("client");
    std::vector<void*> m_devices;
};

TEST_F(DeviceInterfaceSets, PresentSetHoldsTheEnabledInterfacesInRegistrationOrder)
{
    Plug(L"0002");
    Plug(L"0000", false, true);
    Plug(L"0001", true, true);
    InProcess([&] {
        HDEVINFO set =
            SetupDiGetClassDevsW(&kClassA, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
        ASSERT_NE(set, INVALID_HANDLE_VALUE);
        std::vector<DWORD> flags;
        EXPECT_EQ(Paths(set, kClassA, &flags),
                  (std::vector<std::wstring>{PathOf(L"0002", kClassA), PathOf(L"0001", kClassA)}));
        EXPECT_EQ(flags, (std::vector<DWORD>{SPINT_ACTIVE, SPINT_ACTIVE}));
        // A set holds one class: the other's interfaces are not members.
        EXPECT_TRUE(Paths(set, kClassB).empty());
        EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));

        set =
            SetupDiGetClassDevsW(&kClassB, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
        EXPECT_EQ(Paths(set, kClassB),
                  (std::vector<std::wstring>{PathOf(L"0000", kClassB), PathOf(L"0001", kClassB)}));
        EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
    });
}

TEST_F(DeviceInterfaceSets, WithoutPresentTheDisabledInterfacesComeTooButInactive)
{
    Plug(L"0000", false);
    Plug(L"0001");
    InProcess([&] {
        HDEVINFO set = SetupDiGetClassDevsW(&kClassA, nullptr, nullptr, DIGCF_DEVICEINTERFACE);
        std::vector<DWORD> flags;
        EXPECT_EQ(Paths(set, kClassA, &flags),
                  (std::vector<std::wstring>{PathOf(L"0000", kClassA), PathOf(L"0001", kClassA)}));
        EXPECT_EQ(flags, (std::vector<DWORD>{0, SPINT_ACTIVE}));
        SetupDiDestroyDeviceInfoList(set);
    });
}

TEST_F(DeviceInterfaceSets, AnInterfaceDisabledBySurpriseRemovalLeavesLaterSets)
{
    void* pdo = Plug(L"0000");
    Plug(L"0001");
    Unplug(pdo);
    InProcess([&] {
        HDEVINFO set =
            SetupDiGetClassDevsW(&kClassA, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
        EXPECT_EQ(Paths(set, kClassA), (std::vector<std::wstring>{PathOf(L"0001", kClassA)}));
        SetupDiDestroyDeviceInfoList(set);
    });
}

TEST_F(DeviceInterfaceSets, NoInterfaceGivesAnEmptySetThatEndsAtOnce)
{
    InProcess([&] {
        HDEVINFO set =
            SetupDiGetClassDevsA(&kClassA, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
        ASSERT_NE(set, INVALID_HANDLE_VALUE);
        SP_DEVICE_INTERFACE_DATA data = InterfaceData();
        EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set, nullptr, &kClassA, 0, &data));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
        SetupDiDestroyDeviceInfoList(set);
    });
}

TEST_F(DeviceInterfaceSets, DetailAnswersItsSizeFirstInBothWidths)
{
    Plug(L"0000");
    const std::wstring path = PathOf(L"0000", kClassA);
    InProcess([&] {
        HDEVINFO set =
            SetupDiGetClassDevsW(&kClassA, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
        SP_DEVICE_INTERFACE_DATA data = InterfaceData();
        ASSERT_TRUE(SetupDiEnumDeviceInterfaces(set, nullptr, &kClassA, 0, &data));
        EXPECT_EQ(data.InterfaceClassGuid, kClassA);

        DWORD required = 0;
        EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &required, nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
        EXPECT_EQ(required, kFixedPart + (path.size() + 1) * sizeof(WCHAR));
        std::vector<BYTE> wide(required);
        auto* detailW = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(wide.data());
        detailW->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        SP_DEVINFO_DATA device = DeviceData();
        ASSERT_TRUE(
            SetupDiGetDeviceInterfaceDetailW(set, &data, detailW, required, nullptr, &device));
        EXPECT_EQ(std::wstring(detailW->DevicePath), path);
        EXPECT_NE(device.DevInst, 0u);

        EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &required, nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
        EXPECT_EQ(required, kFixedPart + path.size() + 1);
        std::vector<BYTE> narrow(required);
        auto* detailA = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(narrow.data());
        detailA->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
        ASSERT_TRUE(
            SetupDiGetDeviceInterfaceDetailA(set, &data, detailA, required, nullptr, nullptr));
        EXPECT_EQ(std::string(detailA->DevicePath), std::string(path.begin(), path.end()));
        SetupDiDestroyDeviceInfoList(set);
    });
}

struct DetailCase
{
    const char* name;
    DWORD cbSize;
    DWORD bufferSize; // 0: no buffer
    DWORD error;
};
Q57_PRINT_CASE_AS_NAME(DetailCase)

class DetailRecord : public DeviceInterfaceSets, public testing::WithParamInterface<DetailCase>
{
};

TEST_P(DetailRecord, RefusesWhatTheFixedPartCannotTake)
{
    const DetailCase& c = GetParam();
    Plug(L"0000");
    InProcess([&] {
        HDEVINFO set =
            SetupDiGetClassDevsW(&kClassA, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
        SP_DEVICE_INTERFACE_DATA data = InterfaceData();
        ASSERT_TRUE(SetupDiEnumDeviceInterfaces(set, nullptr, &kClassA, 0, &data));
        alignas(8) BYTE buffer[512] = {};
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer);
        detail->cbSize = c.cbSize;
        DWORD required = 0;
        EXPECT_FALSE(
            SetupDiGetDeviceInterfaceDetailW(set, &data, detail, c.bufferSize, &required, nullptr));
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_EQ(detail->DevicePath[0], 0); // nothing of the path was written
        SetupDiDestroyDeviceInfoList(set);
    });
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DetailRecord,
    testing::Values(
        // 6 is the header size of 32-bit Windows' wide form, 5 of its narrow one.
        DetailCase{"cbsize_of_32_bit_windows", 6, 512, ERROR_INVALID_USER_BUFFER},
        DetailCase{"cbsize_of_the_narrow_32_bit_form", 5, 512, ERROR_INVALID_USER_BUFFER},
        DetailCase{"cbsize_of_the_whole_buffer", 512, 512, ERROR_INVALID_USER_BUFFER},
        DetailCase{"cbsize_zero", 0, 512, ERROR_INVALID_USER_BUFFER},
        DetailCase{"buffer_below_fixed_part_and_one_character", 8, kFixedPart,
                   ERROR_INVALID_USER_BUFFER},
        DetailCase{"buffer_short_of_the_path", 8, kFixedPart + 4 * sizeof(WCHAR),
                   ERROR_INSUFFICIENT_BUFFER}),
    sim::CaseName());

TEST_F(DeviceInterfaceSets, RecordsWithTheWrongSizeAndForeignHandlesAreRefused)
{
    Plug(L"0000");
    InProcess([&] {
        HDEVINFO set =
            SetupDiGetClassDevsW(&kClassA, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
        SP_DEVICE_INTERFACE_DATA data = InterfaceData();
        data.cbSize = sizeof(data) - 8;
        EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set, nullptr, &kClassA, 0, &data));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_USER_BUFFER));
        data.cbSize = sizeof(data);
        // A record never filled by the enumeration names no interface.
        DWORD required = 0;
        EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &required, nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

        EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
        EXPECT_FALSE(SetupDiDestroyDeviceInfoList(set));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set, nullptr, &kClassA, 0, &data));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        EXPECT_EQ(
            SetupDiGetClassDevsW(nullptr, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE),
            INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    });
}

TEST_F(DeviceInterfaceSets, TheInterfacesOfOneDeviceAreFoundThroughItsRecord)
{
    Plug(L"0000", true, true);
    Plug(L"0001", true, true);
    InProcess([&] {
        HDEVINFO set =
            SetupDiGetClassDevsW(&kClassB, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
        SP_DEVICE_INTERFACE_DATA data = InterfaceData();
        ASSERT_TRUE(SetupDiEnumDeviceInterfaces(set, nullptr, &kClassB, 1, &data));
        SP_DEVINFO_DATA device = DeviceData();
        DWORD required = 0;
        SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &required, &device);
        // Member 0 among the second device's interfaces is its own.
        SP_DEVICE_INTERFACE_DATA own = InterfaceData();
        ASSERT_TRUE(SetupDiEnumDeviceInterfaces(set, &device, &kClassB, 0, &own));
        EXPECT_EQ(own.Reserved, data.Reserved);
        EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set, &device, &kClassB, 1, &own));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
        SetupDiDestroyDeviceInfoList(set);
    });
}

TEST_F(DeviceInterfaceSets, ASetNeverDestroyedIsAProblemOfTheTest)
{
    HDEVINFO set = INVALID_HANDLE_VALUE;
    InProcess([&] {
        set =
            SetupDiGetClassDevsW(&kClassA, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    });
    EXPECT_EQ(sim::LiveDeviceInfoSets(), 1u);
    EXPECT_TRUE(SetProblemReported());
    InProcess([&] { SetupDiDestroyDeviceInfoList(set); });
    EXPECT_FALSE(SetProblemReported());
}

TEST_F(DeviceInterfaceSets, InjectedFailuresHitTheCallTheyName)
{
    Plug(L"0000");
    sim::FailSetupCall(sim::SetupCall::GetClassDevs, 1, ERROR_NOT_ENOUGH_MEMORY);
    sim::FailSetupCall(sim::SetupCall::GetDeviceInterfaceDetail, 2, ERROR_GEN_FAILURE);
    InProcess([&] {
        EXPECT_EQ(
            SetupDiGetClassDevsW(&kClassA, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE),
            INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
        HDEVINFO set =
            SetupDiGetClassDevsW(&kClassA, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
        ASSERT_NE(set, INVALID_HANDLE_VALUE);
        SP_DEVICE_INTERFACE_DATA data = InterfaceData();
        ASSERT_TRUE(SetupDiEnumDeviceInterfaces(set, nullptr, &kClassA, 0, &data));
        DWORD required = 0;
        EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &required, nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
        std::vector<BYTE> buffer(required);
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
        detail->cbSize = sizeof(*detail);
        EXPECT_FALSE(
            SetupDiGetDeviceInterfaceDetailW(set, &data, detail, required, nullptr, nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_GEN_FAILURE));
        // Only the one call fails.
        EXPECT_TRUE(
            SetupDiGetDeviceInterfaceDetailW(set, &data, detail, required, nullptr, nullptr));
        SetupDiDestroyDeviceInfoList(set);
    });
}

} // namespace
} // namespace setupapitest
