// CHidApp over the HID class of the simulated machine: the reports it
// sends, the search and open of the device's interface, and the channel
// closing itself when a read or write fails or cannot finish.
#include "devaccess/HidApp.h"
#include "devaccess/tests/RegisterCommand.h"

#include <sim/clock.h>
#include <sim/hid_device.h>
#include <sim/processes.h>
#include <sim/program_thread.h>

#include <gtest/gtest.h>

#include "case_name.h"
#include "platform/setupapi/tests/usb_plug.h"

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

namespace hidapptest {
namespace {

constexpr USHORT kVendor = 0x5157;
constexpr USHORT kProduct = 0x0005;

using Bytes = std::vector<UCHAR>;

// The report as the firmware's documentation lays it out.
Bytes ExpectedReport(UCHAR registerNumber, UCHAR value)
{
    Bytes report = {0, HID_CMD_GUARD[0], HID_CMD_GUARD[1], registerNumber, 0, 1, value};
    report.resize(22, 0); // fifteen zeros after the value
    report.push_back(0x80);
    report.resize(32, 0); // nine zeros
    return report;
}

class HidAppTest : public testing::Test
{
protected:
    void TearDown() override
    {
        InProcess([&] { m_app.reset(); });
        sim::ExitProcess(m_process);
        for (_DEVICE_OBJECT* other : m_others) {
            sim::UnplugHidDevice(other);
        }
        if (hidtest::UsbAudioPlugged()) {
            hidtest::UnplugUsbAudio();
        }
    }

    void InProcess(const std::function<void()>& body) { sim::RunInProcess(m_process, body); }

    CHidApp& App()
    {
        if (m_app == nullptr) {
            InProcess([&] { m_app = std::make_unique<CHidApp>(); });
        }
        return *m_app;
    }

    bool Open(USHORT vendor = kVendor, USHORT product = kProduct)
    {
        bool opened = false;
        InProcess([&] { opened = App().Open(vendor, product); });
        return opened;
    }

    bool Send(const HidCommand& command)
    {
        bool sent = false;
        InProcess([&] { sent = App().SendCommand(command); });
        return sent;
    }

    // Handles the process holds besides the channel's event.
    size_t HandlesBesideTheEvent() const { return sim::OpenHandleCount(m_process) - 1; }

    _DEVICE_OBJECT* PlugInOther(const sim::HidDeviceSpec& spec)
    {
        m_others.push_back(sim::PlugInHidDevice(spec));
        return m_others.back();
    }

    sim::Process m_process = sim::CreateProcess("panel");
    std::unique_ptr<CHidApp> m_app;
    std::vector<_DEVICE_OBJECT*> m_others;
};

TEST_F(HidAppTest, ARegisterCommandGoesOutAsTheReportTheFirmwareDocuments)
{
    hidtest::PlugInUsbAudio();
    ASSERT_TRUE(Open());
    EXPECT_EQ(App().IsConnected(), 1);
    const std::array<std::pair<UCHAR, UCHAR>, 3> commands = {
        {{sim::kHidRegOutLeft, 0xC3}, {sim::kHidRegInMute, 0xC0}, {sim::kHidRegApply, 1}}};
    for (const auto& [number, value] : commands) {
        EXPECT_TRUE(Send(RegisterCommand(number, value)));
    }
    const std::vector<Bytes> reports = sim::HidOutputReports();
    ASSERT_EQ(reports.size(), commands.size());
    for (size_t i = 0; i < commands.size(); ++i) {
        EXPECT_EQ(reports[i], ExpectedReport(commands[i].first, commands[i].second)) << i;
    }
    EXPECT_EQ(sim::HidApplied().outputLeft, 0xC3);
    EXPECT_TRUE(sim::HidApplied().inputMuted);
}

TEST_F(HidAppTest, OnlyTheDevicesOutputReportLengthIsWritten)
{
    _DEVICE_OBJECT* device = PlugInOther({kVendor, kProduct, 1, 32, 12});
    ASSERT_TRUE(Open());
    EXPECT_TRUE(Send(RegisterCommand(sim::kHidRegOutRight, 0x91)));
    const Bytes full = ExpectedReport(sim::kHidRegOutRight, 0x91);
    EXPECT_EQ(sim::HidOutputReportsOf(device),
              std::vector<Bytes>{Bytes(full.begin(), full.begin() + 12)});
}

TEST_F(HidAppTest, OpenWhileConnectedGivesTrueWithoutSearching)
{
    hidtest::PlugInUsbAudio();
    ASSERT_TRUE(Open());
    const size_t handles = sim::OpenHandleCount(m_process);
    // No interface has these numbers: only a connected channel answers true.
    EXPECT_TRUE(Open(0x1234, 0x9999));
    EXPECT_EQ(sim::OpenHandleCount(m_process), handles);
    bool present = true;
    InProcess([&] { present = App().IsPresent(0x1234, 0x9999); });
    EXPECT_FALSE(present);
}

TEST_F(HidAppTest, AnotherProductOfTheVendorIsNotOpenedAndItsProbeIsClosed)
{
    _DEVICE_OBJECT* other = PlugInOther({kVendor, 0x0006});
    bool present = true;
    InProcess([&] { present = App().IsPresent(kVendor, kProduct); });
    EXPECT_FALSE(present);
    EXPECT_FALSE(Open());
    EXPECT_EQ(App().IsConnected(), 0);
    EXPECT_EQ(HandlesBesideTheEvent(), 0u);
    EXPECT_TRUE(sim::HidOutputReportsOf(other).empty());
}

TEST_F(HidAppTest, AReadHandleThatCannotBeOpenedLeavesTheChannelClosed)
{
    hidtest::PlugInUsbAudio();
    sim::FailHidOpens(sim::kHidReadAccess);
    EXPECT_FALSE(Open());
    EXPECT_EQ(App().IsConnected(), 0);
    EXPECT_EQ(HandlesBesideTheEvent(), 0u); // the write handle opened first is closed again
    EXPECT_FALSE(Send(RegisterCommand(sim::kHidRegApply, 1)));
    EXPECT_TRUE(sim::HidOutputReports().empty());
}

TEST_F(HidAppTest, AFailedWriteClosesTheChannel)
{
    hidtest::PlugInUsbAudio();
    ASSERT_TRUE(Open());
    sim::FailHidWrites(1);
    EXPECT_FALSE(Send(RegisterCommand(sim::kHidRegOutLeft, 0x90)));
    EXPECT_EQ(App().IsConnected(), 0);
    EXPECT_EQ(HandlesBesideTheEvent(), 0u);
    // Nothing more goes out until it is opened again.
    EXPECT_FALSE(Send(RegisterCommand(sim::kHidRegOutLeft, 0x90)));
    EXPECT_TRUE(sim::HidOutputReports().empty());
    ASSERT_TRUE(Open());
    EXPECT_TRUE(Send(RegisterCommand(sim::kHidRegOutLeft, 0x90)));
    EXPECT_EQ(sim::HidOutputReports().size(), 1u);
}

TEST_F(HidAppTest, ADataLengthAboveTheReportsRoomIsRefused)
{
    hidtest::PlugInUsbAudio();
    ASSERT_TRUE(Open());
    HidCommand command = RegisterCommand(sim::kHidRegOutLeft, 0x90);
    command.dataLength = HID_COMMAND_MAX_DATA + 1;
    EXPECT_FALSE(Send(command));
    EXPECT_TRUE(sim::HidOutputReports().empty());
    EXPECT_EQ(App().IsConnected(), 1); // a refused command is no failed write
    command.dataLength = HID_COMMAND_MAX_DATA;
    EXPECT_TRUE(Send(command));
    ASSERT_EQ(sim::HidOutputReports().size(), 1u);
    EXPECT_EQ(sim::HidOutputReports()[0][22], 0x80);
}

struct LongReportCase
{
    const char* name;
    USHORT inputBytes;
    USHORT outputBytes;
};

Q57_PRINT_CASE_AS_NAME(LongReportCase)

const LongReportCase kLongReportCases[] = {
    {"LongerOutputReport", 32, 64},
    {"LongerInputReport", 64, 32},
};

class HidAppLongReports : public HidAppTest, public testing::WithParamInterface<LongReportCase>
{
};

TEST_P(HidAppLongReports, ADeviceWhoseReportsDoNotFitIsRefusedAtOpen)
{
    PlugInOther({kVendor, kProduct, 1, GetParam().inputBytes, GetParam().outputBytes});
    EXPECT_FALSE(Open());
    EXPECT_EQ(App().IsConnected(), 0);
    EXPECT_EQ(HandlesBesideTheEvent(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Devices, HidAppLongReports, testing::ValuesIn(kLongReportCases),
                         sim::CaseName());

TEST_F(HidAppTest, TheSearchPassesAnInterfaceAnotherProgramHoldsExclusively)
{
    _DEVICE_OBJECT* held = PlugInOther({0x1111, 0x2222});
    hidtest::PlugInUsbAudio();
    sim::Process other = sim::CreateProcess("other program");
    sim::RunInProcess(other, [&] {
        HANDLE exclusive =
            CreateFileW(sim::HidInterfacePath(held).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                        nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(exclusive, INVALID_HANDLE_VALUE);
    });
    bool present = false;
    InProcess([&] { present = App().IsPresent(kVendor, kProduct); });
    EXPECT_TRUE(present);
    EXPECT_TRUE(Open());
    EXPECT_EQ(App().IsConnected(), 1);
    sim::ExitProcess(other);
}

TEST_F(HidAppTest, AReadThatFinishesAfterTheCallReturnsItsRealLength)
{
    hidtest::PlugInUsbAudio();
    ASSERT_TRUE(Open());
    std::array<UCHAR, sizeof(HidReport)> buffer{};
    DWORD read = 0;
    {
        sim::CProgramThread reader(m_process, [&] { read = App().ReadReport(buffer.data()); });
        ASSERT_TRUE(reader.AdvanceUntil([] { return sim::HidReadsNow().waiting == 1; }));
        sim::SendHidInputReport({0, 0x12, 0x34});
        ASSERT_TRUE(reader.RunToEnd());
    }
    EXPECT_EQ(read, 32u);
    EXPECT_EQ(buffer[1], 0x12);
    EXPECT_EQ(App().IsConnected(), 1);
}

TEST_F(HidAppTest, ATimedOutReadIsFinishedBeforeItsBufferIsGivenBack)
{
    hidtest::PlugInUsbAudio();
    ASSERT_TRUE(Open());
    // The cancellation takes 5 ms, and a report comes in meanwhile.
    sim::DelayHidReadCancellation(std::chrono::milliseconds(5));
    std::array<UCHAR, sizeof(HidReport)> buffer{};
    DWORD read = 99;
    const auto start = sim::Now();
    {
        sim::CProgramThread reader(m_process, [&] {
            read = App().ReadReport(buffer.data());
            buffer.fill(0xEE); // the caller uses its buffer again
        });
        ASSERT_TRUE(reader.AdvanceUntil([] { return sim::HidReadsNow().cancelling == 1; }));
        EXPECT_GE(sim::Now() - start, std::chrono::milliseconds(32));
        sim::SendHidInputReport({0, 0x56});
        ASSERT_TRUE(reader.RunToEnd());
    }
    sim::Advance(std::chrono::milliseconds(10));
    EXPECT_EQ(read, 32u); // it did read the report, and says so
    std::array<UCHAR, sizeof(HidReport)> reused;
    reused.fill(0xEE);
    EXPECT_EQ(buffer, reused) << "the read wrote into the buffer after it was given back";
}

TEST_F(HidAppTest, AWriteTheDeviceDoesNotTakeEndsInBoundedTimeAndClosesTheChannel)
{
    hidtest::PlugInUsbAudio();
    ASSERT_TRUE(Open());
    sim::StallHidWrites(true);
    bool sent = true;
    const auto start = sim::Now();
    {
        sim::CProgramThread writer(
            m_process, [&] { sent = App().SendCommand(RegisterCommand(sim::kHidRegApply, 1)); });
        const bool ended = writer.RunToEnd();
        if (!ended) {
            sim::StallHidWrites(false); // let a frozen writer go before failing
        }
        ASSERT_TRUE(ended);
    }
    EXPECT_LT(sim::Now() - start, std::chrono::milliseconds(200));
    EXPECT_FALSE(sent);
    EXPECT_EQ(App().IsConnected(), 0);
    EXPECT_EQ(HandlesBesideTheEvent(), 0u);
    sim::StallHidWrites(false);
    EXPECT_TRUE(sim::HidOutputReports().empty()); // the cancelled write never went out
}

// The firmware answers no read request: the transaction gives up after its
// repeats and writes the abort report.
TEST_F(HidAppTest, ATransactionWithoutAReplyEndsWithTheAbortReport)
{
    hidtest::PlugInUsbAudio();
    ASSERT_TRUE(Open());
    HidCommand command = RegisterCommand(sim::kHidRegInLeft, 0);
    UCHAR auxiliary[5] = {1, 2, 3, 4, 5};
    bool answered = true;
    {
        sim::CProgramThread caller(m_process,
                                   [&] { answered = App().Transact(command, auxiliary); });
        ASSERT_TRUE(caller.RunToEnd());
    }
    EXPECT_FALSE(answered);
    const std::vector<Bytes> reports = sim::HidOutputReports();
    ASSERT_EQ(reports.size(), 2u);
    Bytes request = ExpectedReport(sim::kHidRegInLeft, 0);
    request[22] = 0x81;
    std::copy(std::begin(auxiliary), std::end(auxiliary), request.begin() + 23);
    EXPECT_EQ(reports[0], request);
    Bytes abort(32, 0);
    abort[2] = 0x80;
    EXPECT_EQ(reports[1], abort);
    EXPECT_EQ(App().IsConnected(), 1);

    command.dataLength = HID_COMMAND_MAX_DATA + 1;
    InProcess([&] { answered = App().Transact(command, auxiliary); });
    EXPECT_FALSE(answered);
    EXPECT_EQ(sim::HidOutputReports().size(), 2u); // refused before anything is written
}

TEST_F(HidAppTest, UnplugDuringAReadEndsItAndClosesTheChannel)
{
    hidtest::PlugInUsbAudio();
    ASSERT_TRUE(Open());
    std::array<UCHAR, sizeof(HidReport)> buffer{};
    DWORD read = 99;
    {
        sim::CProgramThread reader(m_process, [&] { read = App().ReadReport(buffer.data()); });
        ASSERT_TRUE(reader.AdvanceUntil([] { return sim::HidReadsNow().waiting == 1; }));
        hidtest::UnplugUsbAudio();
        ASSERT_TRUE(reader.RunToEnd());
    }
    EXPECT_EQ(read, 0u);
    EXPECT_EQ(App().IsConnected(), 0);
    EXPECT_EQ(HandlesBesideTheEvent(), 0u);
    EXPECT_EQ(hidtest::DeviceNodes(), 0); // nothing holds the HID device's removal off
}

} // namespace
} // namespace hidapptest
