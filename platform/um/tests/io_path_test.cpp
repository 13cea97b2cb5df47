// The user-mode I/O path through a tiny test driver: opening a device by
// its interface path, buffered device I/O controls with their results and
// last errors, and cleanup and close when handles go.
#include <windows.h>

#include <sim/processes.h>

#include <gtest/gtest.h>

#include "case_name.h"
#include "test_driver.h"

#include <array>
#include <cstring>
#include <thread>

namespace {

constexpr wchar_t kPath[] =
    L"\\\\?\\usb#vid_1234&pid_5678#0001#{c4fd6e98-d574-4dce-8566-529540a106df}";
constexpr std::uint8_t kCreate = 0x00;
constexpr std::uint8_t kClose = 0x02;
constexpr std::uint8_t kDeviceControl = 0x0E;
constexpr std::uint8_t kCleanup = 0x12;

class IoPath : public testing::Test
{
protected:
    void SetUp() override { umtest::InstallTestDevice(kPath); }

    void TearDown() override
    {
        if (m_process != nullptr) {
            sim::ExitProcess(m_process);
        }
        umtest::RemoveTestDevice(kPath);
    }

    HANDLE Open(DWORD access = GENERIC_READ | GENERIC_WRITE)
    {
        HANDLE device = INVALID_HANDLE_VALUE;
        sim::RunInProcess(m_process, [&] {
            device = CreateFileW(kPath, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        });
        return device;
    }

    std::vector<std::uint8_t> Majors() const
    {
        std::vector<std::uint8_t> majors;
        for (const umtest::Request& request : umtest::Requests()) {
            majors.push_back(request.major);
        }
        return majors;
    }

    sim::Process m_process = sim::CreateProcess("panel");
};

TEST_F(IoPath, RoundTripRunsInTheCallersProcessAndCopiesTheOutputBack)
{
    HANDLE device = Open();
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    sim::RunInProcess(m_process, [&] {
        std::array<std::uint8_t, 4> in = {1, 2, 3, 4};
        std::array<std::uint8_t, 8> out = {};
        DWORD bytes = 99;
        EXPECT_TRUE(DeviceIoControl(device, umtest::kIoctlReverse, in.data(), 4, out.data(), 8,
                                    &bytes, nullptr));
        EXPECT_EQ(bytes, 4u);
        EXPECT_EQ((std::array<std::uint8_t, 4>{out[0], out[1], out[2], out[3]}),
                  (std::array<std::uint8_t, 4>{4, 3, 2, 1}));
        EXPECT_EQ(out[4], 0); // beyond Information nothing is copied
        // The same buffer in both directions, as DrvCommand travels.
        std::array<std::uint8_t, 4> both = {9, 8, 7, 6};
        EXPECT_TRUE(DeviceIoControl(device, umtest::kIoctlReverse, both.data(), 4, both.data(), 4,
                                    &bytes, nullptr));
        EXPECT_EQ(both, (std::array<std::uint8_t, 4>{6, 7, 8, 9}));
        EXPECT_TRUE(CloseHandle(device));
    });
    const std::vector<umtest::Request> requests = umtest::Requests();
    ASSERT_EQ(requests.size(), 5u);
    for (const umtest::Request& request : requests) {
        EXPECT_EQ(request.processId, sim::ProcessId(m_process));
        EXPECT_TRUE(request.fromUserMode);
    }
    EXPECT_EQ(Majors(), (std::vector<std::uint8_t>{kCreate, kDeviceControl, kDeviceControl,
                                                   kCleanup, kClose}));
}

TEST_F(IoPath, PendedRequestWaitsForItsCompletion)
{
    HANDLE device = Open();
    std::thread driver([] { umtest::CompletePended(); });
    sim::RunInProcess(m_process, [&] {
        std::array<std::uint8_t, 2> buffer = {1, 2};
        DWORD bytes = 0;
        EXPECT_TRUE(DeviceIoControl(device, umtest::kIoctlPend, buffer.data(), 2, buffer.data(), 2,
                                    &bytes, nullptr));
        EXPECT_EQ(buffer, (std::array<std::uint8_t, 2>{2, 1}));
        CloseHandle(device);
    });
    driver.join();
}

struct StatusCase
{
    const char* name;
    std::int32_t status;
    BOOL result;
    DWORD lastError;
    bool outputCopied;
};
Q57_PRINT_CASE_AS_NAME(StatusCase)

class DeviceIoControlStatus : public IoPath, public testing::WithParamInterface<StatusCase>
{
};

TEST_P(DeviceIoControlStatus, SetsResultLastErrorAndOutput)
{
    const StatusCase& c = GetParam();
    HANDLE device = Open();
    sim::RunInProcess(m_process, [&] {
        std::array<std::uint8_t, 8> buffer = {};
        std::memcpy(buffer.data(), &c.status, sizeof c.status);
        DWORD bytes = 77;
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(DeviceIoControl(device, umtest::kIoctlFillAndFail, buffer.data(), 4,
                                  buffer.data(), 8, &bytes, nullptr),
                  c.result);
        EXPECT_EQ(GetLastError(), c.lastError);
        EXPECT_EQ(buffer[7], c.outputCopied ? 0xEE : 0);
        EXPECT_EQ(bytes, c.outputCopied ? 8u : 77u);
        CloseHandle(device);
    });
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceIoControlStatus,
    testing::Values(StatusCase{"success", 0, TRUE, ERROR_SUCCESS, true},
                    StatusCase{"buffer_overflow_warning", static_cast<std::int32_t>(0x80000005),
                               FALSE, ERROR_MORE_DATA, true},
                    StatusCase{"invalid_parameter", static_cast<std::int32_t>(0xC000000D), FALSE,
                               ERROR_INVALID_PARAMETER, false},
                    StatusCase{"invalid_device_request", static_cast<std::int32_t>(0xC0000010),
                               FALSE, ERROR_INVALID_FUNCTION, false},
                    StatusCase{"buffer_too_small", static_cast<std::int32_t>(0xC0000023), FALSE,
                               ERROR_INSUFFICIENT_BUFFER, false},
                    StatusCase{"unsuccessful", static_cast<std::int32_t>(0xC0000001), FALSE,
                               ERROR_GEN_FAILURE, false},
                    StatusCase{"privilege_not_held", static_cast<std::int32_t>(0xC0000061), FALSE,
                               ERROR_PRIVILEGE_NOT_HELD, false},
                    StatusCase{"access_violation", static_cast<std::int32_t>(0xC0000005), FALSE,
                               ERROR_NOACCESS, false},
                    StatusCase{"device_removed", static_cast<std::int32_t>(0xC00002B6), FALSE,
                               ERROR_DEVICE_REMOVED, false}),
    sim::CaseName());

TEST_F(IoPath, ControlNeedingWriteAccessIsDeniedOnAReadHandle)
{
    HANDLE device = Open(GENERIC_READ);
    sim::RunInProcess(m_process, [&] {
        std::uint8_t byte = 1;
        DWORD bytes = 0;
        EXPECT_FALSE(DeviceIoControl(device, umtest::kIoctlReverseWrite, &byte, 1, &byte, 1, &bytes,
                                     nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
        CloseHandle(device);
    });
    EXPECT_EQ(Majors(), (std::vector<std::uint8_t>{kCreate, kCleanup, kClose}));
}

TEST_F(IoPath, UnknownPathAndFailedCreateOpenNothing)
{
    sim::RunInProcess(m_process, [&] {
        EXPECT_EQ(CreateFileW(L"\\\\?\\no#such#device", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0,
                              nullptr),
                  INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    });
    umtest::FailNextCreate(static_cast<std::int32_t>(0xC00000A3)); // STATUS_DEVICE_NOT_READY
    EXPECT_EQ(Open(), INVALID_HANDLE_VALUE);
    sim::RunInProcess(m_process,
                      [&] { EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_READY)); });
    // A failed create sends neither cleanup nor close.
    EXPECT_EQ(Majors(), (std::vector<std::uint8_t>{kCreate}));
    EXPECT_EQ(sim::OpenHandleCount(m_process), 0u);
}

TEST_F(IoPath, PathsCompareWithoutRegardToCase)
{
    sim::RunInProcess(m_process, [&] {
        HANDLE device = CreateFileW(L"\\\\?\\USB#VID_1234&PID_5678#0001#{C4FD6E98-D574-4DCE-8566-"
                                    L"529540A106DF}",
                                    GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_NE(device, INVALID_HANDLE_VALUE);
        CloseHandle(device);
    });
}

TEST_F(IoPath, ExitWithOpenHandlesSendsCleanupAndClose)
{
    Open();
    Open();
    sim::ExitProcess(m_process);
    m_process = nullptr;
    EXPECT_EQ(Majors(),
              (std::vector<std::uint8_t>{kCreate, kCreate, kCleanup, kClose, kCleanup, kClose}));
}

TEST_F(IoPath, OutputBufferOutsideTheCallersMemoryFailsWithNoAccess)
{
    HANDLE device = Open();
    sim::RunInProcess(m_process, [&] {
        // The first 64 KiB are never memory of a process.
        std::uint8_t in = 1;
        DWORD bytes = 0;
        EXPECT_FALSE(DeviceIoControl(device, umtest::kIoctlReverse, &in, 1,
                                     reinterpret_cast<void*>(0x1000), 1, &bytes, nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOACCESS));
        CloseHandle(device);
    });
}

} // namespace
