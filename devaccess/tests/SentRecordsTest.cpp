// What each wrapper puts into the record the driver receives: its class,
// command and fields, and zeros everywhere else, the reserved word included.
#include "devaccess/tests/DrvControlFixture.h"

#include "case_name.h"

#include <cstring>

namespace devtest {
namespace {

// Caller variables whose addresses travel in the records.
uint64_t g_address = 0x1111;
uint64_t g_token = 0x2222;
const uint64_t g_ownerKey = 0x5E55;
DrvSetBlock g_block;
int32_t g_halfBuffer[16];

uint64_t AddressOf(const void* variable)
{
    return reinterpret_cast<uint64_t>(variable);
}

DrvCommand Record(uint32_t commandClass, uint32_t command)
{
    DrvCommand record = {};
    record.commandClass = commandClass;
    record.command = command;
    return record;
}

struct SentCase
{
    const char* name;
    void (*call)(CDrvControl& control);
    DrvCommand (*expected)();
};
Q57_PRINT_CASE_AS_NAME(SentCase)

class SentRecords : public DrvControlFixture, public testing::WithParamInterface<SentCase>
{
};

TEST_P(SentRecords, CarryTheWrappersFieldsAndZerosElsewhere)
{
    g_address = 0x1111;
    g_token = 0x2222;
    Run([&] { GetParam().call(m_control); });
    const std::vector<DrvCommand> sent = NewRequests();
    ASSERT_EQ(sent.size(), 1u);
    const DrvCommand expected = GetParam().expected();
    EXPECT_EQ(std::memcmp(&sent[0], &expected, sizeof(DrvCommand)), 0);
    EXPECT_EQ(sent[0].reserved, 0u);
}

DrvCommand WithVersionUnset(uint32_t command)
{
    DrvCommand record = Record(DRVCLASS_DRIVER, command);
    record.versionMajor = DRV_VERSION_UNSET;
    record.versionMinor = DRV_VERSION_UNSET;
    return record;
}

INSTANTIATE_TEST_SUITE_P(
    Driver, SentRecords,
    testing::Values(SentCase{"identify", [](CDrvControl& c) { c.Identify(1, 0); },
                             [] { return WithVersionUnset(DRVCMD_DRIVER_IDENTIFY); }},
                    SentCase{"get_driver_version",
                             [](CDrvControl& c) {
                                 DrvVersionInfo info;
                                 c.GetDriverVersion(&info);
                             },
                             [] { return WithVersionUnset(DRVCMD_DRIVER_GET_VERSION); }},
                    SentCase{"get_driver_value", [](CDrvControl& c) { c.GetDriverValue(); },
                             [] { return Record(DRVCLASS_DRIVER, DRVCMD_DRIVER_GET_VALUE); }},
                    SentCase{"unload_child_driver", [](CDrvControl& c) { c.UnloadChildDriver(); },
                             [] { return Record(DRVCLASS_DRIVER, DRVCMD_DRIVER_UNLOAD_CHILD); }},
                    SentCase{"get_byte",
                             [](CDrvControl& c) {
                                 uint8_t byte = 0;
                                 c.GetByte(&byte);
                             },
                             [] { return Record(DRVCLASS_DRIVER, DRVCMD_DRIVER_GET_BYTE); }},
                    SentCase{"set_byte_a_keeps_the_low_byte",
                             [](CDrvControl& c) { c.SetByteA(0x1A5); },
                             [] {
                                 DrvCommand r = Record(DRVCLASS_DRIVER, DRVCMD_DRIVER_SET_BYTE_A);
                                 r.byteValue = 0xA5;
                                 return r;
                             }},
                    SentCase{"set_byte_b_keeps_the_low_byte",
                             [](CDrvControl& c) { c.SetByteB(0x2C3); },
                             [] {
                                 DrvCommand r = Record(DRVCLASS_DRIVER, DRVCMD_DRIVER_SET_BYTE_B);
                                 r.byteValue = 0xC3;
                                 return r;
                             }}),
    sim::CaseName());

INSTANTIATE_TEST_SUITE_P(
    Asio, SentRecords,
    testing::Values(
        SentCase{"set_asio_event",
                 [](CDrvControl& c) { c.SetAsioEvent(reinterpret_cast<HANDLE>(0x4C)); },
                 [] {
                     DrvCommand r = Record(DRVCLASS_ASIO, DRVCMD_ASIO_SET_EVENT);
                     r.asioEvent = 0x4C;
                     return r;
                 }},
        SentCase{"set_asio_sample_rate", [](CDrvControl& c) { c.SetAsioSampleRate(48000); },
                 [] {
                     DrvCommand r = Record(DRVCLASS_ASIO, DRVCMD_ASIO_SET_SAMPLE_RATE);
                     r.sampleRate = 48000;
                     return r;
                 }},
        SentCase{"set_asio_buffer",
                 [](CDrvControl& c) { c.SetAsioBuffer(1, 3, 1, g_halfBuffer, &g_ownerKey); },
                 [] {
                     DrvCommand r = Record(DRVCLASS_ASIO, DRVCMD_ASIO_SET_BUFFER);
                     r.direction = 1;
                     r.channel = 3;
                     r.half = 1;
                     r.bufferAddress = AddressOf(g_halfBuffer);
                     r.stride = 1;
                     r.ownerKey = g_ownerKey;
                     return r;
                 }},
        SentCase{"enable_asio_channels", [](CDrvControl& c) { c.EnableAsioChannels(0x21, 0); },
                 [] {
                     DrvCommand r = Record(DRVCLASS_ASIO, DRVCMD_ASIO_ENABLE_CHANNELS);
                     r.channelMask = 0x21;
                     return r;
                 }},
        SentCase{"alloc_asio_memory",
                 [](CDrvControl& c) { c.AllocAsioMemory(&g_address, 0, &g_ownerKey); },
                 [] {
                     DrvCommand r = Record(DRVCLASS_ASIO, DRVCMD_ASIO_ALLOC_MEMORY);
                     r.addressOut = AddressOf(&g_address);
                     r.ownerKey = g_ownerKey;
                     return r;
                 }},
        SentCase{"map_asio_extra", [](CDrvControl& c) { c.MapAsioExtra(1, &g_address, &g_token); },
                 [] {
                     DrvCommand r = Record(DRVCLASS_ASIO, DRVCMD_ASIO_MAP_EXTRA);
                     r.mapFlag = 1;
                     r.extraAddress = 0x1111;
                     r.extraToken = 0x2222;
                     return r;
                 }},
        SentCase{"start_asio_channels", [](CDrvControl& c) { c.StartAsioChannels(0x5, 0xA, 0); },
                 [] {
                     DrvCommand r = Record(DRVCLASS_ASIO, DRVCMD_ASIO_START_CHANNELS);
                     r.outputMask = 0x5;
                     r.inputMask = 0xA;
                     return r;
                 }},
        SentCase{"set_streaming", [](CDrvControl& c) { c.SetStreaming(0); },
                 [] { return Record(DRVCLASS_ASIO, DRVCMD_ASIO_SET_STREAMING); }},
        SentCase{"is_asio_busy", [](CDrvControl& c) { c.IsAsioBusy(); },
                 [] { return Record(DRVCLASS_ASIO, DRVCMD_ASIO_IS_BUSY); }},
        SentCase{"asio_output_ready", [](CDrvControl& c) { c.AsioOutputReady(1, 1); },
                 [] {
                     DrvCommand r = Record(DRVCLASS_ASIO, DRVCMD_ASIO_OUTPUT_READY);
                     r.asioHalf = 1;
                     r.asioStarted = 1;
                     return r;
                 }},
        SentCase{"take_asio_flag", [](CDrvControl& c) { c.TakeAsioFlag(); },
                 [] { return Record(DRVCLASS_ASIO, DRVCMD_ASIO_TAKE_FLAG); }},
        SentCase{"unmap_asio_status",
                 [](CDrvControl& c) { c.MapAsioStatus(0, &g_token, &g_address); },
                 [] {
                     DrvCommand r = Record(DRVCLASS_ASIO, DRVCMD_ASIO_MAP_STATUS);
                     r.statusAddress = 0x1111;
                     r.statusToken = 0x2222;
                     return r;
                 }}),
    sim::CaseName());

INSTANTIATE_TEST_SUITE_P(
    Panel, SentRecords,
    testing::Values(
        SentCase{"read_settings", [](CDrvControl& c) { c.ReadSettings(&g_block); },
                 [] {
                     DrvCommand r = Record(DRVCLASS_PANEL, DRVCMD_PANEL_GET_SETTINGS);
                     r.settingsAddress = AddressOf(&g_block);
                     return r;
                 }},
        SentCase{"write_settings", [](CDrvControl& c) { c.WriteSettings(&g_block); },
                 [] {
                     DrvCommand r = Record(DRVCLASS_PANEL, DRVCMD_PANEL_SET_SETTINGS);
                     r.settingsAddress = AddressOf(&g_block);
                     return r;
                 }},
        SentCase{"write_and_save_settings",
                 [](CDrvControl& c) { c.WriteAndSaveSettings(&g_block); },
                 [] {
                     DrvCommand r = Record(DRVCLASS_PANEL, DRVCMD_PANEL_SET_SETTINGS_AND_SAVE);
                     r.settingsAddress = AddressOf(&g_block);
                     return r;
                 }},
        SentCase{"unmap_status", [](CDrvControl& c) { c.MapStatus(0, &g_token, &g_address); },
                 [] {
                     DrvCommand r = Record(DRVCLASS_PANEL, DRVCMD_PANEL_MAP_STATUS);
                     r.statusAddress = 0x1111;
                     r.statusToken = 0x2222;
                     return r;
                 }},
        SentCase{"set_latency", [](CDrvControl& c) { c.SetLatency(2048, 1); },
                 [] {
                     DrvCommand r = Record(DRVCLASS_PANEL, DRVCMD_PANEL_SET_LATENCY);
                     r.latency = 2048;
                     r.force = 1;
                     return r;
                 }},
        SentCase{"get_latency", [](CDrvControl& c) { c.GetLatency(); },
                 [] { return Record(DRVCLASS_PANEL, DRVCMD_PANEL_GET_LATENCY); }},
        SentCase{"send_values", [](CDrvControl& c) { c.SendValues(1, 2, 3, 4, 5, 6); },
                 [] {
                     DrvCommand r = Record(DRVCLASS_PANEL, DRVCMD_PANEL_SEND_VALUES);
                     for (uint32_t i = 0; i < 6; ++i) {
                         r.values[i] = i + 1;
                     }
                     return r;
                 }},
        SentCase{"register_unmap_event",
                 [](CDrvControl& c) { c.RegisterEvent(nullptr, DRVCMD_PANEL_SET_UNMAP_EVENT); },
                 [] { return Record(DRVCLASS_PANEL, DRVCMD_PANEL_SET_UNMAP_EVENT); }},
        SentCase{"register_input_lost_event",
                 [](CDrvControl& c) {
                     c.RegisterEvent(reinterpret_cast<HANDLE>(0x7C),
                                     DRVCMD_PANEL_SET_INPUT_LOST_EVENT);
                 },
                 [] {
                     DrvCommand r = Record(DRVCLASS_PANEL, DRVCMD_PANEL_SET_INPUT_LOST_EVENT);
                     r.panelEvent = 0x7C;
                     return r;
                 }},
        SentCase{"restart_streaming", [](CDrvControl& c) { c.RestartStreaming(); },
                 [] { return Record(DRVCLASS_PANEL, DRVCMD_PANEL_RESTART_STREAMING); }},
        SentCase{"get_active_client", [](CDrvControl& c) { c.GetActiveClient(); },
                 [] { return Record(DRVCLASS_PANEL, DRVCMD_PANEL_GET_ACTIVE_CLIENT); }},
        SentCase{"query_values", [](CDrvControl& c) { c.QueryValues(7, 8, 9); },
                 [] {
                     DrvCommand r = Record(DRVCLASS_PANEL, DRVCMD_PANEL_QUERY_VALUES);
                     r.queryValues[0] = 7;
                     r.queryValues[1] = 8;
                     r.queryValues[2] = 9;
                     return r;
                 }},
        SentCase{"stop_streaming", [](CDrvControl& c) { c.StopStreaming(); },
                 [] { return Record(DRVCLASS_PANEL, DRVCMD_PANEL_STOP_STREAMING); }}),
    sim::CaseName());

// The two wrappers that hand the driver a heap copy of the caller's bytes.
TEST_F(DrvControlFixture, DataAndBlockTravelAsHeapCopies)
{
    uint8_t data[64] = {};
    EXPECT_TRUE(Run([&] { return m_control.SendData(sizeof(data), data); }));
    EXPECT_FALSE(Run([&] { return m_control.SendBlock(sizeof(data), data, 0x99); }));
    const std::vector<DrvCommand> sent = NewRequests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].command, DRVCMD_DRIVER_SEND_DATA);
    EXPECT_EQ(sent[0].dataLength, sizeof(data));
    EXPECT_NE(sent[0].dataAddress, 0u);
    EXPECT_NE(sent[0].dataAddress, AddressOf(data));
    EXPECT_EQ(sent[1].command, DRVCMD_DRIVER_SEND_BLOCK);
    EXPECT_EQ(sent[1].blockLength, 64u);
    EXPECT_EQ(sent[1].blockValue, 0x99u);
    EXPECT_NE(sent[1].blockAddress, 0u);
    EXPECT_NE(sent[1].blockAddress, AddressOf(data));
}

TEST_F(DrvControlFixture, DataAndBlockOutsideTheirFormSendNothing)
{
    uint8_t data[64] = {};
    Run([&] {
        EXPECT_TRUE(m_control.SendData(0, data));       // nothing to send
        EXPECT_TRUE(m_control.SendData(4, nullptr));    // nothing to send
        EXPECT_FALSE(m_control.SendBlock(63, data, 0)); // only 64 bytes travel
        EXPECT_FALSE(m_control.SendBlock(64, nullptr, 0));
    });
    EXPECT_TRUE(NewRequests().empty());
}

} // namespace
} // namespace devtest
