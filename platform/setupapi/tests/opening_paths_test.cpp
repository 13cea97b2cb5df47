// A path from a set opens its device in either width, and a user handle on
// it is counted by the PnP manager like a kernel one: removal after a
// surprise removal waits for its close or for its process's exit.
#include <windows.h>

#include <setupapi.h>

#include <sim/processes.h>

#include <gtest/gtest.h>

#include "interface_driver.h"
#include "setup_records.h"

#include <string>
#include <vector>

// setupapi_surface_probe.cpp, the code that also compiles for Windows.
int ProbeFirstInterface(const GUID* interfaceClass);
int ProbeFirstInterfaceWide(const GUID* interfaceClass);

namespace setupapitest {
namespace {

class OpeningPaths : public testing::Test
{
protected:
    void SetUp() override
    {
        InstallInterfaceDriver();
        m_pdo = PlugIn({L"0000", true, false});
        sim::RunInProcess(m_process, [&] { m_path = FirstPath(); });
        ASSERT_FALSE(m_path.empty());
    }

    void TearDown() override
    {
        if (!m_exited) {
            sim::ExitProcess(m_process);
        }
        if (InTree(m_pdo)) {
            Unplug(m_pdo);
        }
    }

    static std::wstring FirstPath()
    {
        HDEVINFO set =
            SetupDiGetClassDevsW(&kClassA, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
        SP_DEVICE_INTERFACE_DATA data = InterfaceData();
        std::wstring path;
        DWORD required = 0;
        if (SetupDiEnumDeviceInterfaces(set, nullptr, &kClassA, 0, &data) &&
            !SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &required, nullptr)) {
            std::vector<BYTE> buffer(required);
            auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
            detail->cbSize = sizeof(*detail);
            if (SetupDiGetDeviceInterfaceDetailW(set, &data, detail, required, nullptr, nullptr)) {
                path = detail->DevicePath;
            }
        }
        SetupDiDestroyDeviceInfoList(set);
        return path;
    }

    HANDLE OpenWide(DWORD access)
    {
        HANDLE handle = INVALID_HANDLE_VALUE;
        sim::RunInProcess(m_process, [&] {
            handle = CreateFileW(m_path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        });
        return handle;
    }

    void Close(HANDLE handle)
    {
        sim::RunInProcess(m_process, [&] { EXPECT_TRUE(CloseHandle(handle)); });
    }

    void* m_pdo = nullptr;
    std::wstring m_path;
    sim::Process m_process = sim::CreateProcess("client");
    bool m_exited = false;
};

TEST_F(OpeningPaths, TheNarrowAndTheWidePathOpenTheSameDevice)
{
    HANDLE wide = OpenWide(GENERIC_READ | GENERIC_WRITE);
    ASSERT_NE(wide, INVALID_HANDLE_VALUE);
    HANDLE narrow = INVALID_HANDLE_VALUE;
    sim::RunInProcess(m_process, [&] {
        const std::string path(m_path.begin(), m_path.end());
        // Access 0 opens a device for queries only, as a probe does.
        narrow = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    });
    ASSERT_NE(narrow, INVALID_HANDLE_VALUE);
    EXPECT_EQ(Creates(), 2);
    EXPECT_EQ(OpenHandles(m_pdo), 2);
    Close(narrow);
    Close(wide);
    EXPECT_EQ(OpenHandles(m_pdo), 0);
}

TEST_F(OpeningPaths, ProgramCodeFindsAndOpensTheFirstInterfaceOfAClass)
{
    sim::RunInProcess(m_process, [&] {
        EXPECT_EQ(ProbeFirstInterface(&kClassA), 1);
        EXPECT_EQ(ProbeFirstInterfaceWide(&kClassA), 1);
        EXPECT_EQ(ProbeFirstInterface(&kClassB), 0); // registered, never enabled
    });
    EXPECT_EQ(Creates(), 2);
    EXPECT_EQ(OpenHandles(m_pdo), 0);
}

TEST_F(OpeningPaths, AnUnknownNarrowPathOpensNothing)
{
    sim::RunInProcess(m_process, [&] {
        EXPECT_EQ(CreateFileA("\\\\?\\ROOT#Q57TIFACE#0009#{nothing}", GENERIC_READ, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr),
                  INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    });
    EXPECT_EQ(Creates(), 0);
}

TEST_F(OpeningPaths, SurpriseRemovalWaitsForTheUserHandle)
{
    HANDLE handle = OpenWide(GENERIC_READ | GENERIC_WRITE);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    Unplug(m_pdo);
    EXPECT_TRUE(InTree(m_pdo));
    EXPECT_EQ(OpenHandles(m_pdo), 1);
    // Gone from the interface list, so no new handle opens.
    EXPECT_EQ(OpenWide(GENERIC_READ), INVALID_HANDLE_VALUE);
    Close(handle);
    EXPECT_FALSE(InTree(m_pdo));
}

TEST_F(OpeningPaths, AProcessThatExitsReleasesTheRemovalItHeldOff)
{
    ASSERT_NE(OpenWide(GENERIC_READ | GENERIC_WRITE), INVALID_HANDLE_VALUE);
    Unplug(m_pdo);
    EXPECT_TRUE(InTree(m_pdo));
    sim::ExitProcess(m_process);
    m_exited = true;
    EXPECT_FALSE(InTree(m_pdo));
}

} // namespace
} // namespace setupapitest
