// Every wrapper against the real driver: what it changes there and what it
// gives back from the answer.
#include "devaccess/tests/DrvControlFixture.h"

#include "shared/DrvStatus.h"

#include "case_name.h"

#include <cstring>
#include <string>

namespace devtest {
namespace {

constexpr int kAsio = 2;
constexpr long kLoadDriverPrivilege = 10; // SE_LOAD_DRIVER_PRIVILEGE
constexpr uint32_t kMemoryBytes = 65536;

struct AnswerCase
{
    const char* name;
    uint32_t (*call)(CDrvControl& control);
    uint32_t answer;
};
Q57_PRINT_CASE_AS_NAME(AnswerCase)

class Answers : public DrvControlFixture, public testing::WithParamInterface<AnswerCase>
{
};

TEST_P(Answers, ComeBackFromTheIdleDriver)
{
    EXPECT_EQ(Run([&] { return GetParam().call(m_control); }), GetParam().answer);
    EXPECT_EQ(NewRequests().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Answers,
    testing::Values(
        AnswerCase{"identify_as_one_zero",
                   [](CDrvControl& c) -> uint32_t { return c.Identify(1, 0); }, 1},
        AnswerCase{"identify_not_as_one_one",
                   [](CDrvControl& c) -> uint32_t { return c.Identify(1, 1); }, 0},
        AnswerCase{"get_driver_value_refused",
                   [](CDrvControl& c) -> uint32_t { return c.GetDriverValue(); }, 0},
        AnswerCase{"is_asio_busy", [](CDrvControl& c) -> uint32_t { return c.IsAsioBusy(); }, 0},
        AnswerCase{"take_asio_flag", [](CDrvControl& c) -> uint32_t { return c.TakeAsioFlag(); },
                   0},
        AnswerCase{"active_client_none",
                   [](CDrvControl& c) -> uint32_t { return c.GetActiveClient(); }, DRV_ACTIVE_NONE},
        AnswerCase{"query_values_refused",
                   [](CDrvControl& c) -> uint32_t { return c.QueryValues(1, 2, 3); }, 0},
        AnswerCase{"get_latency_default", [](CDrvControl& c) -> uint32_t { return c.GetLatency(); },
                   DRV_LATENCY_DEFAULT},
        // The reply of both channel commands carries 0.
        AnswerCase{"start_asio_channels_answers_zero",
                   [](CDrvControl& c) -> uint32_t { return c.StartAsioChannels(0x1, 0, 1); }, 0},
        AnswerCase{"enable_asio_channels_answers_zero",
                   [](CDrvControl& c) -> uint32_t { return c.EnableAsioChannels(0x10, 1); }, 0},
        AnswerCase{"send_block_never_accepted",
                   [](CDrvControl& c) -> uint32_t {
                       uint8_t block[64] = {};
                       return c.SendBlock(64, block, 1);
                   },
                   0},
        AnswerCase{"send_values",
                   [](CDrvControl& c) -> uint32_t { return c.SendValues(1, 2, 3, 4, 5, 6); }, 1},
        AnswerCase{"set_byte_a", [](CDrvControl& c) -> uint32_t { return c.SetByteA(7); }, 1},
        AnswerCase{"send_data",
                   [](CDrvControl& c) -> uint32_t {
                       const char data[] = "abc";
                       return c.SendData(sizeof(data), data);
                   },
                   1},
        AnswerCase{"restart_streaming",
                   [](CDrvControl& c) -> uint32_t { return c.RestartStreaming(); }, 1},
        AnswerCase{"asio_output_ready",
                   [](CDrvControl& c) -> uint32_t { return c.AsioOutputReady(0, 1); }, 1}),
    sim::CaseName());

TEST_F(DrvControlFixture, DriverVersionAndByteComeFromTheAnswer)
{
    DrvVersionInfo info = {};
    ASSERT_TRUE(Run([&] { return m_control.GetDriverVersion(&info); }));
    EXPECT_EQ(info.major, 1);
    EXPECT_EQ(info.minor, 3);
    EXPECT_EQ(info.stage, DRVVER_STAGE_RELEASE);
    EXPECT_EQ(info.build, 1);
    EXPECT_EQ(info.revisionLetter, '0');
    EXPECT_STREQ(info.versionText, "1.3");
    EXPECT_STREQ(info.firmwareText, "1.3  (0)");
    uint8_t byte = 0x77;
    EXPECT_TRUE(Run([&] { return m_control.GetByte(&byte); }));
    EXPECT_EQ(byte, 0);
}

TEST_F(DrvControlFixture, RateLatencyAndStreamingReachTheEngine)
{
    EXPECT_TRUE(Run([&] { return m_control.SetAsioSampleRate(48000); }));
    EXPECT_EQ(SampleRate(), 48000u);
    EXPECT_TRUE(Run([&] { return m_control.SetLatency(512, 0); }));
    EXPECT_EQ(Latency(), 512u);
    EXPECT_EQ(Run([&] { return m_control.GetLatency(); }), 512u);
    EXPECT_FALSE(Run([&] { return m_control.SetLatency(2048, 0); }));
    EXPECT_TRUE(Run([&] { return m_control.SetStreaming(1); }));
    EXPECT_TRUE(StreamsRunning());
    EXPECT_TRUE(Run([&] { return m_control.StopStreaming(); }));
    EXPECT_FALSE(StreamsRunning());
}

TEST_F(DrvControlFixture, ChannelWrappersEnableWhatTheirMasksName)
{
    EXPECT_EQ(Run([&] { return m_control.StartAsioChannels(0x3, 0x1, 1); }), 0u);
    EXPECT_TRUE(ChannelEnabled(kAsio, DRVDIR_OUTPUT, 0));
    EXPECT_TRUE(ChannelEnabled(kAsio, DRVDIR_OUTPUT, 1));
    EXPECT_TRUE(ChannelEnabled(kAsio, DRVDIR_INPUT, 0));
    EXPECT_FALSE(ChannelEnabled(kAsio, DRVDIR_INPUT, 1));
    EXPECT_TRUE(StreamsRunning());
    EXPECT_EQ(Run([&] { return m_control.IsAsioBusy(); }), 1u);
    EXPECT_EQ(Run([&] { return m_control.GetActiveClient(); }), 3u); // ASIO + 1
    // A latency change is refused while a client has a channel, unless forced.
    EXPECT_FALSE(Run([&] { return m_control.SetLatency(128, 0); }));
    EXPECT_TRUE(Run([&] { return m_control.SetLatencyForced(128, 1); }));
    EXPECT_EQ(Latency(), 128u);
    // Disabling the last channels with the enable command stops the streams.
    EXPECT_EQ(Run([&] { return m_control.EnableAsioChannels(0x13, 0); }), 0u);
    EXPECT_FALSE(ChannelEnabled(kAsio, DRVDIR_OUTPUT, 0));
    EXPECT_FALSE(ChannelEnabled(kAsio, DRVDIR_INPUT, 0));
    EXPECT_FALSE(StreamsRunning());
}

TEST_F(DrvControlFixture, EventsTakeTheirSlotsAndNullForgetsThem)
{
    HANDLE event = Run([&] { return CreateEventW(nullptr, FALSE, FALSE, nullptr); });
    EXPECT_TRUE(Run([&] { return m_control.SetAsioEvent(event); }));
    EXPECT_TRUE(
        Run([&] { return m_control.RegisterEvent(event, DRVCMD_PANEL_SET_INPUT_LOST_EVENT); }));
    EXPECT_TRUE(Run([&] { return m_control.RegisterEvent(event, DRVCMD_PANEL_SET_UNMAP_EVENT); }));
    EXPECT_TRUE(EventSlotHeld(0));
    EXPECT_TRUE(EventSlotHeld(1));
    EXPECT_TRUE(EventSlotHeld(2));
    EXPECT_TRUE(Run([&] { return m_control.SetAsioEvent(nullptr); }));
    EXPECT_TRUE(
        Run([&] { return m_control.RegisterEvent(nullptr, DRVCMD_PANEL_SET_UNMAP_EVENT); }));
    EXPECT_FALSE(EventSlotHeld(1));
    EXPECT_FALSE(EventSlotHeld(2));
    EXPECT_TRUE(EventSlotHeld(0));
    // A handle that names no event is refused.
    EXPECT_FALSE(Run([&] { return m_control.SetAsioEvent(reinterpret_cast<HANDLE>(0x4444)); }));
    Run([&] { CloseHandle(event); });
}

TEST_F(DrvControlFixture, AudioMemoryAndHalfBuffersAreTheCallersOwn)
{
    const uint64_t key = 0x5E55;
    uint64_t memory = 0;
    ASSERT_TRUE(Run([&] { return m_control.AllocAsioMemory(&memory, kMemoryBytes, &key); }));
    ASSERT_NE(memory, 0u);
    const void* half = reinterpret_cast<const void*>(memory + 4096);
    EXPECT_TRUE(Run([&] { return m_control.SetAsioBuffer(DRVDIR_INPUT, 2, 1, half, &key); }));
    EXPECT_NE(AsioBufferEntry(DRVDIR_INPUT, 2, 1), nullptr);
    // Outside the memory the driver refuses; address 0 clears the entry.
    const void* outside = reinterpret_cast<const void*>(memory + kMemoryBytes);
    EXPECT_FALSE(Run([&] { return m_control.SetAsioBuffer(DRVDIR_INPUT, 2, 1, outside, &key); }));
    EXPECT_TRUE(Run([&] { return m_control.SetAsioBuffer(DRVDIR_INPUT, 2, 1, nullptr, &key); }));
    EXPECT_EQ(AsioBufferEntry(DRVDIR_INPUT, 2, 1), nullptr);
    EXPECT_TRUE(Run([&] { return m_control.AllocAsioMemory(&memory, 0, &key); }));
}

struct MappingCase
{
    const char* name;
    bool asio;
    int slot;
};
Q57_PRINT_CASE_AS_NAME(MappingCase)

class StatusMapping : public DrvControlFixture, public testing::WithParamInterface<MappingCase>
{
protected:
    void Map(uint32_t flag, uint64_t* token, uint64_t* address)
    {
        Run([&] {
            if (GetParam().asio) {
                m_control.MapAsioStatus(flag, token, address);
            } else {
                m_control.MapStatus(flag, token, address);
            }
        });
    }
};

TEST_P(StatusMapping, HandsOutTheBlockAndTakesItBack)
{
    uint64_t token = 0;
    uint64_t address = 0;
    Map(1, &token, &address);
    ASSERT_NE(address, 0u);
    EXPECT_NE(token, 0u);
    EXPECT_TRUE(StatusSlotMapped(GetParam().slot));
    const uint32_t latency =
        Run([&] { return reinterpret_cast<const DrvStatus*>(address)->latency; });
    EXPECT_EQ(latency, Latency());
    // An unmap answers with what it was sent.
    uint64_t sentToken = token;
    uint64_t sentAddress = address;
    Map(0, &sentToken, &sentAddress);
    EXPECT_EQ(sentToken, token);
    EXPECT_EQ(sentAddress, address);
    EXPECT_FALSE(StatusSlotMapped(GetParam().slot));
}

INSTANTIATE_TEST_SUITE_P(Cases, StatusMapping,
                         testing::Values(MappingCase{"panel", false, 0},
                                         MappingCase{"asio", true, 1}),
                         sim::CaseName());

TEST_F(DrvControlFixture, TheRefusedExtraMappingHandsBackWhatWasSent)
{
    uint64_t address = 0xA;
    uint64_t token = 0xB;
    Run([&] { m_control.MapAsioExtra(1, &address, &token); });
    EXPECT_EQ(address, 0xAu);
    EXPECT_EQ(token, 0xBu);
}

TEST_F(DrvControlFixture, SettingsBlockTravelsBothWays)
{
    DrvSetBlock block = {};
    ASSERT_TRUE(Run([&] { return m_control.ReadSettings(&block); }));
    DrvSetBlock engine = {};
    EngineSettings(&engine);
    EXPECT_EQ(std::memcmp(&block, &engine, sizeof(block)), 0);
    EXPECT_FALSE(Run([&] { return m_control.ReadSettings(nullptr); }));

    block.sampleRate = 96000;
    block.bufferNumber = 11; // refused: the number in force comes back
    ASSERT_TRUE(Run([&] { return m_control.WriteSettings(&block); }));
    EXPECT_EQ(SampleRate(), 96000u);
    EXPECT_EQ(block.bufferNumber, DRV_BUFFER_NUMBER_DEFAULT);
    block.sampleRate = 48000;
    ASSERT_TRUE(Run([&] { return m_control.WriteAndSaveSettings(&block); }));
    EXPECT_EQ(SampleRate(), 48000u);
}

TEST_F(DrvControlFixture, UnloadingTheChildsDriverNeedsTheLoadDriverPrivilege)
{
    EXPECT_FALSE(Run([&] { return m_control.UnloadChildDriver(); }));
    EXPECT_EQ(Run([] { return GetLastError(); }), static_cast<DWORD>(ERROR_PRIVILEGE_NOT_HELD));
    EXPECT_TRUE(UnloadRequests().empty());
    sim::SetPrivilege(m_client.Process(), kLoadDriverPrivilege, true);
    EXPECT_TRUE(Run([&] { return m_control.UnloadChildDriver(); }));
    ASSERT_EQ(UnloadRequests().size(), 1u);
    EXPECT_NE(UnloadRequests()[0].find(L"q57MZUSBWDM"), std::wstring::npos);
}

} // namespace
} // namespace devtest
