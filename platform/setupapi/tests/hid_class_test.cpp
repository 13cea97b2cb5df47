// The audio device's HID interface from user mode, as the HID class presents
// it: found by its interface class, its attributes and capabilities, report
// writes that reach the firmware, overlapped reads with their completion and
// cancellation, the sharing rules of opens, and the device going away.
#include <windows.h>

#include <setupapi.h>

extern "C" {
#include <hidsdi.h>
}

#include <sim/clock.h>
#include <sim/hid_device.h>
#include <sim/processes.h>
#include <sim/program_thread.h>

#include <gtest/gtest.h>

#include "case_name.h"
#include "usb_plug.h"

#include <array>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace hidtest {
namespace {

using Report = std::array<UCHAR, sim::kUsbHidReportBytes>;

std::vector<std::wstring> HidPaths()
{
    GUID hid;
    HidD_GetHidGuid(&hid);
    std::vector<std::wstring> paths;
    HDEVINFO set =
        SetupDiGetClassDevsW(&hid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    SP_DEVICE_INTERFACE_DATA item{};
    item.cbSize = sizeof item;
    for (DWORD i = 0; SetupDiEnumDeviceInterfaces(set, nullptr, &hid, i, &item); ++i) {
        DWORD required = 0;
        SetupDiGetDeviceInterfaceDetailW(set, &item, nullptr, 0, &required, nullptr);
        std::vector<BYTE> storage(required);
        auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_W>(storage.data());
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        if (SetupDiGetDeviceInterfaceDetailW(set, &item, detail, required, nullptr, nullptr)) {
            paths.emplace_back(detail->DevicePath);
        }
    }
    SetupDiDestroyDeviceInfoList(set);
    return paths;
}

Report RegisterWrite(UCHAR number, UCHAR value)
{
    Report report{};
    report[1] = sim::kHidFirmwareGuard[0];
    report[2] = sim::kHidFirmwareGuard[1];
    report[3] = number;
    report[5] = 1;
    report[6] = value;
    report[22] = 0x80;
    return report;
}

class HidClass : public testing::Test
{
protected:
    void SetUp() override
    {
        PlugInUsbAudio();
        m_path = sim::HidInterfacePath(sim::UsbHidPdo());
        ASSERT_FALSE(m_path.empty());
    }

    void TearDown() override
    {
        if (m_process != nullptr) {
            sim::ExitProcess(m_process);
        }
        if (UsbAudioPlugged()) {
            UnplugUsbAudio();
        }
    }

    HANDLE Open(DWORD access, DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE,
                DWORD flags = FILE_FLAG_OVERLAPPED, sim::Process process = nullptr)
    {
        HANDLE handle = INVALID_HANDLE_VALUE;
        sim::RunInProcess(process != nullptr ? process : m_process, [&] {
            handle =
                CreateFileW(m_path.c_str(), access, share, nullptr, OPEN_EXISTING, flags, nullptr);
            m_error = GetLastError();
        });
        return handle;
    }

    void InProcess(const std::function<void()>& body) { sim::RunInProcess(m_process, body); }

    // An overlapped read that pends, with a manual-reset event made for it.
    void StartRead(HANDLE reader, Report& buffer, OVERLAPPED& overlapped)
    {
        InProcess([&] {
            if (overlapped.hEvent == nullptr) {
                overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
            }
            DWORD bytes = 0;
            EXPECT_FALSE(ReadFile(reader, buffer.data(), 32, &bytes, &overlapped));
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
        });
    }

    sim::Process m_process = sim::CreateProcess("panel");
    std::wstring m_path;
    DWORD m_error = 0;
};

TEST_F(HidClass, TheInterfaceIsFoundWithTheDevicesNumbersAndReportLengthsAndGoesWithIt)
{
    InProcess([&] {
        const std::vector<std::wstring> paths = HidPaths();
        ASSERT_EQ(paths, std::vector<std::wstring>{m_path});
        HANDLE probe = CreateFileW(m_path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(probe, INVALID_HANDLE_VALUE);
        HIDD_ATTRIBUTES attributes{};
        attributes.Size = sizeof attributes;
        ASSERT_TRUE(HidD_GetAttributes(probe, &attributes));
        EXPECT_EQ(attributes.VendorID, 0x5157);
        EXPECT_EQ(attributes.ProductID, 0x0005);
        EXPECT_EQ(attributes.VersionNumber, 0x0001);
        PHIDP_PREPARSED_DATA preparsed = nullptr;
        ASSERT_TRUE(HidD_GetPreparsedData(probe, &preparsed));
        HIDP_CAPS caps{};
        EXPECT_EQ(HidP_GetCaps(preparsed, &caps), HIDP_STATUS_SUCCESS);
        // 31 data bytes each way in the report descriptor, plus the report ID byte.
        EXPECT_EQ(caps.InputReportByteLength, 32);
        EXPECT_EQ(caps.OutputReportByteLength, 32);
        EXPECT_EQ(caps.FeatureReportByteLength, 0);
        EXPECT_EQ(caps.UsagePage, 0xFF00);
        EXPECT_EQ(caps.Usage, 1);
        EXPECT_TRUE(HidD_FreePreparsedData(preparsed));
        EXPECT_FALSE(HidD_FreePreparsedData(preparsed));
        EXPECT_EQ(HidP_GetCaps(preparsed, &caps), HIDP_STATUS_INVALID_PREPARSED_DATA);
        EXPECT_TRUE(CloseHandle(probe));
    });
    UnplugUsbAudio();
    InProcess([&] { EXPECT_TRUE(HidPaths().empty()); });
    EXPECT_EQ(DeviceNodes(), 0);
}

TEST_F(HidClass, AWriteOfOneOutputReportReachesTheFirmwareAndOtherLengthsAreRefused)
{
    HANDLE writer = Open(GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, 0);
    HANDLE reader = Open(GENERIC_READ);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    InProcess([&] {
        const Report report = RegisterWrite(sim::kHidRegOutLeft, 0xE0);
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(writer, report.data(), 32, &written, nullptr));
        EXPECT_EQ(written, 32u);
        for (DWORD length : {31u, 33u, 0u}) {
            std::array<UCHAR, 40> longer{};
            EXPECT_FALSE(WriteFile(writer, longer.data(), length, &written, nullptr)) << length;
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_USER_BUFFER)) << length;
        }
        Report withId = report;
        withId[0] = 1; // the collection has no report IDs
        EXPECT_FALSE(WriteFile(writer, withId.data(), 32, &written, nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
        OVERLAPPED overlapped{};
        overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        EXPECT_FALSE(WriteFile(reader, report.data(), 32, &written, &overlapped));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
        CloseHandle(overlapped.hEvent);
    });
    const std::vector<std::vector<UCHAR>> received = sim::HidOutputReports();
    ASSERT_EQ(received.size(), 1u);
    const Report expected = RegisterWrite(sim::kHidRegOutLeft, 0xE0);
    EXPECT_EQ(received[0], std::vector<UCHAR>(expected.begin(), expected.end()));
    InProcess([&] {
        CloseHandle(writer);
        CloseHandle(reader);
    });
}

struct FirmwareCase
{
    const char* name;
    Report report;
    bool decoded;
};

Report Changed(Report report, size_t at, UCHAR value)
{
    report[at] = value;
    return report;
}

Q57_PRINT_CASE_AS_NAME(FirmwareCase)

const FirmwareCase kFirmwareCases[] = {
    {"RegisterWrite", RegisterWrite(sim::kHidRegInLeft, 0x90), true},
    {"WrongGuard", Changed(RegisterWrite(sim::kHidRegInLeft, 0x90), 2, 0x00), false},
    {"DataLongerThanAReport", Changed(RegisterWrite(sim::kHidRegInLeft, 0x90), 5, 17), false},
    {"ReadRequest", Changed(RegisterWrite(sim::kHidRegInLeft, 0x90), 22, 0x81), false},
};

class HidFirmware : public HidClass, public testing::WithParamInterface<FirmwareCase>
{
};

TEST_P(HidFirmware, DecodesOnlyRegisterWritesWithItsGuard)
{
    HANDLE writer = Open(GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, 0);
    InProcess([&] {
        DWORD written = 0;
        EXPECT_TRUE(WriteFile(writer, GetParam().report.data(), 32, &written, nullptr));
        CloseHandle(writer);
    });
    EXPECT_EQ(sim::HidOutputReports().size(), 1u);
    const std::vector<sim::HidRegisterWrite> writes = sim::HidRegisterWrites();
    if (GetParam().decoded) {
        EXPECT_EQ(writes, (std::vector<sim::HidRegisterWrite>{{sim::kHidRegInLeft, {0x90}}}));
        EXPECT_EQ(sim::HidRegister(sim::kHidRegInLeft), 0x90);
    } else {
        EXPECT_TRUE(writes.empty());
        EXPECT_EQ(sim::HidRegister(sim::kHidRegInLeft), 0x7F + 80);
    }
}

INSTANTIATE_TEST_SUITE_P(Reports, HidFirmware, testing::ValuesIn(kFirmwareCases), sim::CaseName());

TEST_F(HidClass, LevelsTakeEffectAtTheApplyRegister)
{
    HANDLE writer = Open(GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, 0);
    const auto write = [&](UCHAR number, UCHAR value) {
        InProcess([&] {
            const Report report = RegisterWrite(number, value);
            DWORD written = 0;
            EXPECT_TRUE(WriteFile(writer, report.data(), 32, &written, nullptr));
        });
    };
    write(sim::kHidRegOutLeft, 0x00);
    write(sim::kHidRegInMute, 0xC0);
    EXPECT_EQ(sim::HidApplied().outputLeft, 0xFF);
    EXPECT_FALSE(sim::HidApplied().inputMuted);
    write(sim::kHidRegApply, 1);
    const sim::HidAppliedLevels applied = sim::HidApplied();
    EXPECT_EQ(applied.outputLeft, 0x00);
    EXPECT_EQ(applied.outputRight, 0xFF);
    EXPECT_TRUE(applied.inputMuted);
    EXPECT_EQ(applied.applies, 1u);
    write(sim::kHidRegSync, 0);
    EXPECT_EQ(sim::HidApplied().syncs, 1u);
    InProcess([&] { CloseHandle(writer); });
}

TEST_F(HidClass, AnOverlappedReadPendsUntilTheFirmwareSendsAReport)
{
    HANDLE reader = Open(GENERIC_READ);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    Report buffer{};
    OVERLAPPED overlapped{};
    InProcess([&] {
        overlapped.hEvent = CreateEventW(nullptr, TRUE, TRUE, nullptr);
        DWORD bytes = 99;
        EXPECT_FALSE(ReadFile(reader, buffer.data(), 32, &bytes, &overlapped));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
        EXPECT_EQ(WaitForSingleObject(overlapped.hEvent, 0), static_cast<DWORD>(WAIT_TIMEOUT));
        EXPECT_FALSE(GetOverlappedResult(reader, &overlapped, &bytes, FALSE));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_INCOMPLETE));
    });
    sim::SendHidInputReport({0, 0x11, 0x22});
    InProcess([&] {
        EXPECT_EQ(WaitForSingleObject(overlapped.hEvent, 0), WAIT_OBJECT_0);
        DWORD bytes = 0;
        EXPECT_TRUE(GetOverlappedResult(reader, &overlapped, &bytes, FALSE));
        EXPECT_EQ(bytes, 32u);
        EXPECT_EQ(overlapped.InternalHigh, 32u);
        EXPECT_EQ(buffer[1], 0x11);
        EXPECT_EQ(buffer[2], 0x22);
    });
    // A report sent while nothing reads waits in the handle's queue.
    sim::SendHidInputReport({0, 0x33});
    InProcess([&] {
        DWORD bytes = 0;
        EXPECT_TRUE(ReadFile(reader, buffer.data(), 32, &bytes, &overlapped));
        EXPECT_EQ(bytes, 32u);
        EXPECT_EQ(buffer[1], 0x33);
        EXPECT_FALSE(ReadFile(reader, buffer.data(), 31, &bytes, &overlapped));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_USER_BUFFER));
        CloseHandle(overlapped.hEvent);
        CloseHandle(reader);
    });
}

TEST_F(HidClass, CancelledReadsCompleteAbortedAndAWaitOnTheResultFollowsThem)
{
    HANDLE reader = Open(GENERIC_READ);
    Report buffer{};
    OVERLAPPED overlapped{};
    StartRead(reader, buffer, overlapped);
    InProcess([&] {
        DWORD bytes = 0;
        EXPECT_TRUE(CancelIo(reader));
        EXPECT_FALSE(GetOverlappedResult(reader, &overlapped, &bytes, TRUE));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
        EXPECT_FALSE(CancelIoEx(reader, nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_FOUND));
    });
    // A cancellation that completes later: a report arriving meanwhile still
    // fills the buffer, and a wait for the result sees it.
    sim::DelayHidReadCancellation(std::chrono::milliseconds(5));
    StartRead(reader, buffer, overlapped);
    InProcess([&] {
        DWORD bytes = 0;
        EXPECT_TRUE(CancelIoEx(reader, &overlapped));
        EXPECT_FALSE(GetOverlappedResult(reader, &overlapped, &bytes, FALSE));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_INCOMPLETE));
    });
    sim::SendHidInputReport({0, 0x44});
    sim::Advance(std::chrono::milliseconds(10));
    InProcess([&] {
        DWORD bytes = 0;
        EXPECT_TRUE(GetOverlappedResult(reader, &overlapped, &bytes, TRUE));
        EXPECT_EQ(bytes, 32u);
        EXPECT_EQ(buffer[1], 0x44);
    });
    // Without a report it ends cancelled once the delay has passed; a thread
    // waiting on the result is woken then.
    StartRead(reader, buffer, overlapped);
    InProcess([&] { EXPECT_TRUE(CancelIo(reader)); });
    std::atomic<DWORD> error{0};
    {
        sim::CProgramThread waiter(m_process, [&] {
            DWORD bytes = 0;
            EXPECT_FALSE(GetOverlappedResult(reader, &overlapped, &bytes, TRUE));
            error = GetLastError();
        });
        ASSERT_TRUE(waiter.RunToEnd());
    }
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_OPERATION_ABORTED));
    InProcess([&] {
        CloseHandle(overlapped.hEvent);
        CloseHandle(reader);
    });
}

TEST_F(HidClass, AStalledWriteWaitsForTheDeviceAndIsCancellable)
{
    HANDLE writer = Open(GENERIC_WRITE);
    sim::StallHidWrites(true);
    OVERLAPPED first{};
    OVERLAPPED second{};
    const Report report = RegisterWrite(sim::kHidRegOutRight, 0x90);
    InProcess([&] {
        first.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        second.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        DWORD bytes = 0;
        EXPECT_FALSE(WriteFile(writer, report.data(), 32, &bytes, &first));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
        EXPECT_FALSE(WriteFile(writer, report.data(), 32, &bytes, &second));
        EXPECT_TRUE(CancelIoEx(writer, &first));
        EXPECT_FALSE(GetOverlappedResult(writer, &first, &bytes, TRUE));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
    });
    EXPECT_TRUE(sim::HidOutputReports().empty());
    sim::StallHidWrites(false);
    InProcess([&] {
        DWORD bytes = 0;
        EXPECT_TRUE(GetOverlappedResult(writer, &second, &bytes, FALSE));
        EXPECT_EQ(bytes, 32u);
        CloseHandle(first.hEvent);
        CloseHandle(second.hEvent);
        CloseHandle(writer);
    });
    EXPECT_EQ(sim::HidOutputReports().size(), 1u);
}

struct SharingCase
{
    const char* name;
    DWORD heldAccess;
    DWORD heldShare;
    DWORD access;
    DWORD share;
    bool opens;
};

Q57_PRINT_CASE_AS_NAME(SharingCase)

constexpr DWORD kShareBoth = FILE_SHARE_READ | FILE_SHARE_WRITE;

const SharingCase kSharingCases[] = {
    {"ProbeBesideAReader", GENERIC_READ, kShareBoth, 0, kShareBoth, true},
    {"ProbeBesideAnExclusiveHolder", GENERIC_READ | GENERIC_WRITE, 0, 0, kShareBoth, false},
    {"ExclusiveBesideAProbe", 0, kShareBoth, GENERIC_READ, 0, false},
    {"WriterBesideAReaderThatSharesNoWriting", GENERIC_READ, FILE_SHARE_READ, GENERIC_WRITE,
     kShareBoth, false},
    {"ReaderThatSharesNoWritingBesideAWriter", GENERIC_WRITE, kShareBoth, GENERIC_READ,
     FILE_SHARE_READ, false},
    {"ReaderBesideAReaderThatSharesReading", GENERIC_READ, FILE_SHARE_READ, GENERIC_READ,
     kShareBoth, true},
};

class HidSharing : public HidClass, public testing::WithParamInterface<SharingCase>
{
};

TEST_P(HidSharing, OpensFollowTheSharingOfTheOpensThere)
{
    sim::Process other = sim::CreateProcess("other");
    HANDLE held = Open(GetParam().heldAccess, GetParam().heldShare, 0, other);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    HANDLE second = Open(GetParam().access, GetParam().share, 0);
    EXPECT_EQ(second != INVALID_HANDLE_VALUE, GetParam().opens);
    if (second == INVALID_HANDLE_VALUE) {
        EXPECT_EQ(m_error, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    } else {
        InProcess([&] { CloseHandle(second); });
    }
    // Once the holder has gone, the open succeeds.
    sim::ExitProcess(other);
    HANDLE after = Open(GetParam().access, GetParam().share, 0);
    EXPECT_NE(after, INVALID_HANDLE_VALUE);
    InProcess([&] { CloseHandle(after); });
}

INSTANTIATE_TEST_SUITE_P(Opens, HidSharing, testing::ValuesIn(kSharingCases), sim::CaseName());

TEST_F(HidClass, UnplugEndsAPendingReadAndTheDeviceGoesWithTheLastHandle)
{
    HANDLE reader = Open(GENERIC_READ);
    Report buffer{};
    OVERLAPPED overlapped{};
    StartRead(reader, buffer, overlapped);
    UnplugUsbAudio();
    EXPECT_GT(DeviceNodes(), 0); // the open handle holds the HID device's removal off
    InProcess([&] {
        DWORD bytes = 0;
        EXPECT_FALSE(GetOverlappedResult(reader, &overlapped, &bytes, TRUE));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
        EXPECT_FALSE(ReadFile(reader, buffer.data(), 32, &bytes, &overlapped));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
        CloseHandle(overlapped.hEvent);
        CloseHandle(reader);
    });
    EXPECT_EQ(DeviceNodes(), 0);
}

TEST_F(HidClass, InjectedFaultsFailOpensAndWrites)
{
    sim::FailHidOpens(sim::kHidReadAccess);
    EXPECT_EQ(Open(GENERIC_READ), INVALID_HANDLE_VALUE);
    EXPECT_EQ(m_error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
    HANDLE writer = Open(GENERIC_WRITE, kShareBoth, 0);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    sim::FailHidWrites(1);
    InProcess([&] {
        const Report report = RegisterWrite(sim::kHidRegOutLeft, 0x90);
        DWORD written = 0;
        EXPECT_FALSE(WriteFile(writer, report.data(), 32, &written, nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_GEN_FAILURE));
        EXPECT_TRUE(WriteFile(writer, report.data(), 32, &written, nullptr));
        CloseHandle(writer);
    });
    EXPECT_EQ(sim::HidOutputReports().size(), 1u);
}

} // namespace
} // namespace hidtest
