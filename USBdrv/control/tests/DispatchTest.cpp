// The request as a whole: lengths, classes and numbers, and the answers of
// the driver class, sent from a simulated process through DeviceIoControl.

#include "USBdrv/control/tests/ControlClient.h"

#include "case_name.h"

#include <cstring>

namespace {

using ctltest::Latency;

// Input and output lengths vary separately, because the request needs a full record in both
// directions.
struct LengthCase
{
    const char* name;
    DWORD inBytes;
    DWORD outBytes;
};

Q57_PRINT_CASE_AS_NAME(LengthCase)

class ShortRequestTest : public ControlTest, public ::testing::WithParamInterface<LengthCase>
{
};

TEST_P(ShortRequestTest, IsRefusedAsTooSmallAndRunsNothing)
{
    CControlClient& panel = NewClient("panel");
    const uint32_t before = Latency();
    DrvCommand record = CControlClient::Command(DRVCLASS_PANEL, DRVCMD_PANEL_SET_LATENCY);
    // Asks for a latency other than the current one: 64 becomes 128, and anything else becomes 64.
    // If the command ran despite its length, the final comparison would show it.
    record.latency = before == 64 ? 128 : 64;
    record.force = 1;
    const Reply reply = panel.Send(&record, GetParam().inBytes, GetParam().outBytes);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.error, static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(Latency(), before);
}

// 128 is the full length. Each side is short on its own once, which shows that one long buffer
// does not make up for the other, and 127 misses by a single byte.
INSTANTIATE_TEST_SUITE_P(Lengths, ShortRequestTest,
                         ::testing::Values(LengthCase{"bothSixtyFour", 64, 64},
                                           LengthCase{"shortInput", 64, 128},
                                           LengthCase{"shortOutput", 128, 64},
                                           LengthCase{"oneByteShort", 127, 127}),
                         sim::CaseName());

struct UnknownCase
{
    const char* name;
    uint32_t commandClass;
    uint32_t command;
};

Q57_PRINT_CASE_AS_NAME(UnknownCase)

class UnknownCommandTest : public ControlTest, public ::testing::WithParamInterface<UnknownCase>
{
};

// Each carries a latency change in the fields 3/4 would read.
TEST_P(UnknownCommandTest, IsRefusedAsInvalidAndChangesNothing)
{
    CControlClient& panel = NewClient("panel");
    const uint32_t before = Latency();
    DrvCommand record = CControlClient::Command(GetParam().commandClass, GetParam().command);
    record.latency = 64;
    record.force = 1;
    // One whole page, so that a record taken for an allocation has a plausible size. The buffer
    // count below shows that nothing was allocated.
    record.memorySize = 4096;
    const Reply reply = panel.Send(&record);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.error, static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(Latency(), before);
    EXPECT_FALSE(ctltest::StreamsRunning());
    EXPECT_EQ(ctltest::SharedBufferCount(), 0u);
}

// The first two cases pair a valid panel command number with a class just outside the known ones,
// so only the class can cause the refusal. The others have a known class and a number it does not
// answer. The last would be -1 if the number were read as signed, and so would slip under a test
// of the upper bound alone.
INSTANTIATE_TEST_SUITE_P(Records, UnknownCommandTest,
                         ::testing::Values(UnknownCase{"classZero", 0, DRVCMD_PANEL_SET_LATENCY},
                                           UnknownCase{"classFour", 4, DRVCMD_PANEL_SET_LATENCY},
                                           UnknownCase{"driverZero", DRVCLASS_DRIVER, 0},
                                           UnknownCase{"driverGetValue", DRVCLASS_DRIVER, 8},
                                           UnknownCase{"driverFifteen", DRVCLASS_DRIVER, 15},
                                           UnknownCase{"asioMapExtra", DRVCLASS_ASIO, 6},
                                           UnknownCase{"asioTwelve", DRVCLASS_ASIO, 12},
                                           UnknownCase{"panelQuery", DRVCLASS_PANEL, 11},
                                           UnknownCase{"panelFifteen", DRVCLASS_PANEL, 15},
                                           UnknownCase{"panelTwentyTwo", DRVCLASS_PANEL, 22},
                                           UnknownCase{"hugeNumber", DRVCLASS_PANEL,
                                                       0xFFFFFFFF}),
                         sim::CaseName());

// Checks both halves of the contract: the version fields are answered, and everything from offset
// 0x14 on returns exactly as it was sent.
TEST_F(ControlTest, IdentifyAnswersOneZeroAndHandsTheRestBack)
{
    CControlClient& client = NewClient("client");
    DrvCommand record = CControlClient::Command(DRVCLASS_DRIVER, DRVCMD_DRIVER_IDENTIFY);
    record.versionMajor = DRV_VERSION_UNSET;
    record.versionMinor = DRV_VERSION_UNSET;
    auto* bytes = reinterpret_cast<uint8_t*>(&record);
    for (size_t i = 0x14; i < sizeof(record); ++i) {
        // Gives neighbouring bytes different values, cut to 8 bits: offset 20 holds 140, and
        // offset 37 holds 259 - 256 = 3. A shifted or cleared tail therefore cannot compare equal.
        bytes[i] = static_cast<uint8_t>(i * 7);
    }
    // The copy has to be taken before Send, which overwrites the record in place.
    const DrvCommand sent = record;
    const Reply reply = client.Send(&record);
    ASSERT_TRUE(reply.ok);
    // The driver reports the whole record as returned, not just the fields it changed.
    EXPECT_EQ(reply.bytes, sizeof(DrvCommand));
    EXPECT_EQ(record.versionMajor, 1u);
    EXPECT_EQ(record.versionMinor, 0u);
    EXPECT_EQ(std::memcmp(bytes + 0x14, reinterpret_cast<const uint8_t*>(&sent) + 0x14,
                          sizeof(record) - 0x14),
              0);
}

TEST_F(ControlTest, DriverClassAnswersVersionCountsAndFixedWords)
{
    CControlClient& client = NewClient("client");
    DrvCommand version = CControlClient::Command(DRVCLASS_DRIVER, DRVCMD_DRIVER_GET_VERSION);
    ASSERT_TRUE(client.Send(&version).ok);
    EXPECT_EQ(version.versionMajor, 1u);
    // The version command answers 1.3 while identify answers 1.0; the two are separate answers and
    // need not agree.
    EXPECT_EQ(version.versionMinor, 3u);

    DrvCommand counts =
        CControlClient::Command(DRVCLASS_DRIVER, DRVCMD_DRIVER_GET_CHANNEL_COUNTS);
    ASSERT_TRUE(client.Send(&counts).ok);
    EXPECT_EQ(counts.inputChannels, 4u);
    EXPECT_EQ(counts.outputChannels, 4u);

    DrvCommand byte = CControlClient::Command(DRVCLASS_DRIVER, DRVCMD_DRIVER_GET_BYTE);
    // Fills all 32 bits, so the zero expected below shows that the whole word is written and not
    // only its low byte.
    byte.byteValue = 0xABCDEF12;
    ASSERT_TRUE(client.Send(&byte).ok);
    EXPECT_EQ(byte.byteValue, 0u);

    DrvCommand block = CControlClient::Command(DRVCLASS_DRIVER, DRVCMD_DRIVER_SEND_BLOCK);
    // Starts at a nonzero value, so a zero afterwards must come from the driver.
    block.blockAccepted = 5;
    block.blockAddress = 0x1234; // ignored, never reached
    ASSERT_TRUE(client.Send(&block).ok);
    EXPECT_EQ(block.blockAccepted, 0u);
}

TEST_F(ControlTest, ChildUnloadNeedsTheLoadDriverPrivilege)
{
    CControlClient& client = NewClient("client");
    DrvCommand record = CControlClient::Command(DRVCLASS_DRIVER, DRVCMD_DRIVER_UNLOAD_CHILD);
    Reply reply = client.Send(&record);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.error, static_cast<DWORD>(ERROR_PRIVILEGE_NOT_HELD));

    // The privilege is turned on for the process while its handle stays open. The same record then
    // succeeds, so the check is made for each request and not when the device is opened.
    sim::SetPrivilege(client.Process(), 10, true);
    reply = client.Send(&record);
    EXPECT_TRUE(reply.ok);
}

// The client's handle outlives the stop, since the FDO and its link stay in place. Requests on it
// fail while there is no device object.
TEST_F(ControlTest, AStoppedDeviceRefusesEveryRequest)
{
    CControlClient& client = NewClient("client");
    ctltest::StopDevice();
    DrvCommand record = CControlClient::Command(DRVCLASS_DRIVER, DRVCMD_DRIVER_IDENTIFY);
    const Reply reply = client.Send(&record);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.error, static_cast<DWORD>(ERROR_INVALID_FUNCTION));
    ASSERT_TRUE(ctltest::RestartDevice());
    // The same handle works again without a new open, because the restart puts a new device object
    // on the same FDO.
    EXPECT_TRUE(client.Send(&record).ok);
}

} // namespace
