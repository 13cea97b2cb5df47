// The settings block across the device's starts: what Init restores from
// the registry value and how it repairs it, what an apply keeps and saves.
#include "USBdrv/engine/tests/EngineFixture.h"

#include <sim/registry.h>

#include "case_name.h"

#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

using SettingsTest = EngineDeviceTest;

// With no registry value, Init takes the defaults and must bring the settings, the status block
// and the device to the same rate.
TEST_F(SettingsTest, NothingStoredStartsFromTheDefaults)
{
    ASSERT_EQ(STATUS_SUCCESS, Start());

    const DrvSetBlock* settings = m_engine.GetSettings();
    EXPECT_EQ(44100u, settings->sampleRate);
    EXPECT_EQ(256u, settings->latency);
    EXPECT_EQ(4u, settings->bufferNumber);
    EXPECT_EQ(1u, settings->endpointStrips[0].mute);
    EXPECT_EQ(1u, settings->endpointStrips[1].mute);
    EXPECT_EQ(0, settings->revisionLetter + settings->firmwareMajor + settings->firmwareMinor);

    EXPECT_EQ(44100u, m_status.sampleRate);
    EXPECT_EQ(256u, m_status.latency);
    EXPECT_EQ(4u, m_status.bufferNumber);
    EXPECT_EQ(24u, m_status.captureBits);
    EXPECT_EQ(24u, m_status.playbackBits);
    EXPECT_EQ(256u, m_engine.GetLatency());

    // Initialised means configured, the rate set, zero bandwidth, nothing streaming.
    const sim::UsbAudioDeviceState device = sim::UsbAudioDeviceStateNow();
    EXPECT_EQ(44100u, device.playbackRate);
    EXPECT_EQ(44100u, device.captureRate);
    EXPECT_EQ(0, device.alternate[2]);
    EXPECT_EQ(0, device.alternate[3]);
    EXPECT_FALSE(m_engine.StreamObjectExists());
    DrvSetBlock stored;
    EXPECT_FALSE(StoredBlock(&stored)) << "nothing is written before the first save";
}

// One stored field out of the ordinary: `damage` changes it in a default block before the start,
// `expect` reads the restored settings and the status block after it. The lambdas capture nothing,
// so they convert to these plain function pointers.
struct RestoreCase
{
    const char* name;
    void (*damage)(DrvSetBlock* block);
    void (*expect)(const DrvSetBlock& restored, const DrvStatus& status);
};

// The device fixture is already a GoogleTest fixture, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class RestoreCheck : public EngineDeviceTest, public testing::WithParamInterface<RestoreCase>
{
};

TEST_P(RestoreCheck, RepairsTheStoredField)
{
    DrvSetBlock block = Defaults();
    // Several repaired values equal the defaults. This field shows that the rest of the stored
    // block was taken and not the whole block dropped.
    block.mixCh34ToCh12 = 1; // a field that stays as stored
    GetParam().damage(&block);
    // Before the start, as Init reads the registry value there.
    StoreBlock(block);
    ASSERT_EQ(STATUS_SUCCESS, Start());

    const DrvSetBlock& restored = *m_engine.GetSettings();
    GetParam().expect(restored, m_status);
    EXPECT_EQ(1u, restored.mixCh34ToCh12);
}

Q57_PRINT_CASE_AS_NAME(RestoreCase)

INSTANTIATE_TEST_SUITE_P(
    OutOfRange, RestoreCheck,
    testing::Values(RestoreCase{"Latency16", [](DrvSetBlock* b) { b->latency = 16; },
                                [](const DrvSetBlock& r, const DrvStatus& s) {
                                    // A latency out of range becomes 1024, whether too small or
                                    // too large. That is not the 256 used when nothing is stored.
                                    EXPECT_EQ(1024u, r.latency);
                                    EXPECT_EQ(1024u, s.latency);
                                }},
                    RestoreCase{"Latency2000", [](DrvSetBlock* b) { b->latency = 2000; },
                                [](const DrvSetBlock& r, const DrvStatus& s) {
                                    EXPECT_EQ(1024u, r.latency);
                                    EXPECT_EQ(1024u, s.latency);
                                }},
                    RestoreCase{"BufferNumber1", [](DrvSetBlock* b) { b->bufferNumber = 1; },
                                [](const DrvSetBlock& r, const DrvStatus& s) {
                                    // 1 is too few and 11 too many; both become 4, the default.
                                    EXPECT_EQ(4u, r.bufferNumber);
                                    EXPECT_EQ(4u, s.bufferNumber);
                                }},
                    RestoreCase{"BufferNumber11", [](DrvSetBlock* b) { b->bufferNumber = 11; },
                                [](const DrvSetBlock& r, const DrvStatus& s) {
                                    EXPECT_EQ(4u, r.bufferNumber);
                                    EXPECT_EQ(4u, s.bufferNumber);
                                }},
                    RestoreCase{"Rate22050", [](DrvSetBlock* b) { b->sampleRate = 22050; },
                                [](const DrvSetBlock& r, const DrvStatus& s) {
                                    EXPECT_EQ(44100u, r.sampleRate);
                                    EXPECT_EQ(44100u, s.sampleRate);
                                    // The repair comes before the device is set up, so the device
                                    // runs at the repaired rate too.
                                    EXPECT_EQ(44100u, sim::UsbAudioDeviceStateNow().captureRate);
                                }},
                    RestoreCase{"Rate96000KeepsItsCaptureWidth",
                                [](DrvSetBlock* b) { b->sampleRate = 96000; },
                                [](const DrvSetBlock& r, const DrvStatus& s) {
                                    EXPECT_EQ(96000u, r.sampleRate);
                                    // 96000 is a valid rate and stays, but the capture width
                                    // follows the rate: 16 bits here against 24 at 44100.
                                    EXPECT_EQ(16u, s.captureBits);
                                    EXPECT_EQ(96000u, sim::UsbAudioDeviceStateNow().captureRate);
                                }},
                    RestoreCase{"LinkTargetPort7Jack5",
                                [](DrvSetBlock* b) {
                                    b->links[6].targetPort = 7;
                                    b->links[6].targetJack = 5;
                                },
                                [](const DrvSetBlock& r, const DrvStatus&) {
                                    EXPECT_EQ(0, r.links[6].targetPort);
                                    // The jack falls back to the record's own, 6 = 1 * 4 + 2, and
                                    // the port to 0.
                                    EXPECT_EQ(2, r.links[6].targetJack);
                                }}),
    sim::CaseName());

// A registry value that differs from a saved block in its type or its length. WrongType keeps 500
// bytes so that only the type is wrong, and Long501 is a single byte too long.
struct StoredValueCase
{
    const char* name;
    uint32_t type;
    size_t bytes;
};

class UnusableValue : public EngineDeviceTest, public testing::WithParamInterface<StoredValueCase>
{
};

// Only the block as the engine writes it counts: a value of another type
// or length leaves every byte of the defaults.
TEST_P(UnusableValue, LeavesTheDefaults)
{
    DrvSetBlock block = Defaults();
    // A valid rate other than the default, which no repair would hide if the block were taken
    // after all.
    block.sampleRate = 48000;
    block.mixCh34ToCh12 = 1;
    std::vector<uint8_t> bytes = Bytes(block);
    // Cuts the block short or pads it with 0x11, so a block taken in part would bring bytes that
    // are not in the defaults.
    bytes.resize(GetParam().bytes, 0x11);
    StoreValue(GetParam().type, bytes);
    ASSERT_EQ(STATUS_SUCCESS, Start());

    DrvSetBlock expected = Defaults();
    const DrvSetBlock* restored = m_engine.GetSettings();
    // Compares the whole block, so a single byte copied from the value fails the test, whichever
    // field it belongs to.
    EXPECT_EQ(0, std::memcmp(&expected, restored, sizeof(expected)));
}

Q57_PRINT_CASE_AS_NAME(StoredValueCase)

INSTANTIATE_TEST_SUITE_P(Registry, UnusableValue,
                         testing::Values(StoredValueCase{"Short300", REG_BINARY, 300},
                                         StoredValueCase{"Long600", REG_BINARY, 600},
                                         StoredValueCase{"Long501", REG_BINARY, 501},
                                         StoredValueCase{"WrongType", REG_NONE, 500},
                                         StoredValueCase{"Empty", REG_BINARY, 0}),
                         sim::CaseName());

TEST_F(SettingsTest, AFailedQueryLeavesTheDefaultsAndNoKeyOpen)
{
    StoreBlock(Defaults());
    // Set after the block is stored, so that the fault meets Init's query. The failed query must
    // not fail the start.
    sim::FailRegistryCalls(sim::RegistryCall::QueryValueKey, STATUS_INSUFFICIENT_RESOURCES);
    ASSERT_EQ(STATUS_SUCCESS, Start());
    sim::ClearRegistryFaults();
    EXPECT_EQ(256u, m_engine.GetSettings()->latency);
    // The machine's end-of-test check fails the test for an open key or
    // a buffer left in the pool.
}

TEST_F(SettingsTest, SavedBlockIsRestoredAfterTheMachineRestarts)
{
    // Puts the registry's content into a folder, and must come before the first save:
    // RestartRegistry reads it back from there.
    ASSERT_TRUE(UseRegistryFolder());
    ASSERT_EQ(STATUS_SUCCESS, Start());
    // GetSettings gives a pointer to the engine's own const block, so a change is made in a copy
    // and applied.
    DrvSetBlock block = *m_engine.GetSettings();
    block.sampleRate = 48000;
    block.bufferNumber = 6;
    block.mixCh34ToCh12 = 1;
    // A cable from hardware input 1 to port 2, which is ASIO, jack 3. The input source is not set
    // here.
    block.links[LinkIndex(DrvClientKind::INPUT, 1)].connected = 1;
    block.links[LinkIndex(DrvClientKind::INPUT, 1)].targetPort = 2;
    block.links[LinkIndex(DrvClientKind::INPUT, 1)].targetJack = 3;
    m_engine.ApplySettings(&block);
    // The latency has its own command, which must save the block too: 128 is expected after the
    // restart.
    ASSERT_EQ(STATUS_SUCCESS, m_engine.SetLatency(128));
    Stop();

    // The old device goes before the registry restarts, and a new one is plugged in after it, so
    // the values below can only come from the store.
    sim::UnplugUsbAudioDevice();
    sim::RestartRegistry();
    PlugIn();
    ASSERT_EQ(STATUS_SUCCESS, Start());

    const DrvSetBlock* restored = m_engine.GetSettings();
    EXPECT_EQ(48000u, restored->sampleRate);
    EXPECT_EQ(128u, restored->latency);
    EXPECT_EQ(6u, restored->bufferNumber);
    EXPECT_EQ(1u, restored->mixCh34ToCh12);
    // Derived from the cable above: the target's record names hardware input 1.
    EXPECT_EQ(1, restored->links[LinkIndex(DrvClientKind::ASIO, 3)].inputSource);
    EXPECT_EQ(48000u, m_status.sampleRate);
    EXPECT_EQ(128u, m_status.latency);
    EXPECT_EQ(48000u, sim::UsbAudioDeviceStateNow().captureRate);
}

TEST_F(SettingsTest, ADamagedStoreStartsFromTheDefaults)
{
    ASSERT_TRUE(UseRegistryFolder());
    DrvSetBlock block = Defaults();
    block.sampleRate = 96000;
    StoreBlock(block);
    const std::filesystem::path store =
        std::filesystem::path(sim::RegistryFolder()) / sim::kRegistryStoreFileName;
    {
        // Opened for reading and writing, so the file keeps its length and other bytes. The block
        // closes the stream, which puts the bytes on disk before the registry reads them.
        std::fstream file(store, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(static_cast<std::streamoff>(std::filesystem::file_size(store) / 2));
        // The length is given because the bytes contain zeros, which would end a plain string.
        file.write("\xFF\x00\xFF\x00", 4);
    }
    sim::RestartRegistry();
    // The restart must have noticed the damage; otherwise the defaults below would prove nothing
    // about a damaged store.
    EXPECT_FALSE(sim::TakeRegistryDiagnostics().empty());
    // Set again after the registry's restart and before Start, whose Init looks for the stored
    // value.
    sim::SetDeviceRegistryPath(m_pdo, L"USB\\VID_5157&PID_0005\\0001");

    ASSERT_EQ(STATUS_SUCCESS, Start());
    // 96000 was stored, so 44100 can only be the default.
    EXPECT_EQ(44100u, m_engine.GetSettings()->sampleRate);
    EXPECT_EQ(44100u, m_status.sampleRate);
}

TEST_F(SettingsTest, ApplyOfARefusedRateWritesTheRateInForceBack)
{
    ASSERT_EQ(STATUS_SUCCESS, Start());
    // 0x82 is an IN endpoint, the capture side. Playback accepts 48000 first and capture then
    // refuses it, which leaves the two apart until the engine undoes the change.
    sim::RefuseUsbSetSamplingFrequency(0x82);
    DrvSetBlock block = *m_engine.GetSettings();
    block.sampleRate = 48000;
    block.mixCh34ToCh12 = 1;
    m_engine.ApplySettings(&block);

    // The block is both input and output: the caller finds in it the rate that is in force, not
    // the one it asked for.
    EXPECT_EQ(44100u, block.sampleRate);
    EXPECT_EQ(44100u, m_engine.GetSettings()->sampleRate);
    EXPECT_EQ(1u, m_engine.GetSettings()->mixCh34ToCh12);
    EXPECT_EQ(44100u, m_status.sampleRate);
    EXPECT_EQ(44100u, m_engine.m_timingRate);
    // The endpoint that took the new rate is set back.
    EXPECT_EQ(44100u, sim::UsbAudioDeviceStateNow().playbackRate);
    DrvSetBlock stored;
    ASSERT_TRUE(StoredBlock(&stored));
    // What is saved is the corrected block, so the next start does not try the refused rate again.
    // The other field of the same apply is kept.
    EXPECT_EQ(44100u, stored.sampleRate);
    EXPECT_EQ(1u, stored.mixCh34ToCh12);
}

TEST_F(SettingsTest, ApplyOfAnUnsupportedRateTakesTheOtherFields)
{
    ASSERT_EQ(STATUS_SUCCESS, Start());
    DrvSetBlock block = *m_engine.GetSettings();
    // Two values out of range, a latency that is valid, a marker the engine keeps as it is, and a
    // link to a port that does not exist, all in one apply.
    block.sampleRate = 22050;
    block.bufferNumber = 11;
    block.latency = 512;
    block.formatMarker = 7;
    block.links[3].targetPort = 9;
    m_engine.ApplySettings(&block);

    const DrvSetBlock* settings = m_engine.GetSettings();
    // The rate in force and the repaired buffer number are written back to the caller's block as
    // well as into the settings.
    EXPECT_EQ(44100u, block.sampleRate);
    EXPECT_EQ(4u, block.bufferNumber);
    EXPECT_EQ(44100u, settings->sampleRate);
    EXPECT_EQ(4u, settings->bufferNumber);
    EXPECT_EQ(7u, settings->formatMarker);
    EXPECT_EQ(0, settings->links[3].targetPort);
    // Only stored: the latency in force changes by its own command.
    EXPECT_EQ(512u, settings->latency);
    EXPECT_EQ(256u, m_engine.GetLatency());
    EXPECT_EQ(256u, m_status.latency);
}

TEST_F(SettingsTest, ValuesReadBackComeFromTheEngineNotTheClientWritableStatus)
{
    ASSERT_EQ(STATUS_SUCCESS, Start());
    // Clients can write to this block, so the engine must work from its own copies. None of these
    // three values may come back.
    m_status.latency = 5000;
    m_status.sampleRate = 12345;
    m_status.bufferNumber = 99;
    EXPECT_EQ(256u, m_engine.GetLatency());
    EXPECT_EQ(44100u, m_engine.GetSampleRate(0));
    // A change to the rate in force by the status block's word is still one.
    EXPECT_EQ(STATUS_SUCCESS, m_engine.ChangeRate(44100, 0));
    // Had ChangeRate compared with the status word, 12345 would differ from 44100 and more
    // requests would have gone out.
    EXPECT_EQ(2u, RateRequests().size()) << "Init's SET_CUR to both endpoints, no more";
}

TEST_F(SettingsTest, MidiRingsCountOpensAndTakeBytesUntilFull)
{
    ASSERT_EQ(STATUS_SUCCESS, Start());
    // -1 means an empty ring, a value that no MIDI byte can have.
    EXPECT_EQ(-1, m_engine.MidiInByte());
    uint32_t taken = 0;
    // The second condition ends the loop if the ring never reports full; `taken` is then one too
    // many and the check below fails. The ring must take its full size, with no byte held in
    // reserve.
    while (m_engine.MidiOutByte(0x90) == 1 && taken <= ENGINE_MIDI_OUT_RING_BYTES) {
        ++taken;
    }
    EXPECT_EQ(ENGINE_MIDI_OUT_RING_BYTES, taken);

    // The first argument is 1 for the input side and 0 for the output side, the second 1 for open
    // and 0 for close.
    m_engine.MidiPortOpen(1, 1);
    m_engine.MidiPortOpen(1, 1);
    EXPECT_EQ(2, m_engine.m_midiInOpens);
    m_engine.MidiPortOpen(1, 0);
    m_engine.MidiPortOpen(1, 0);
    // A third close against two opens: 2, 1, 0 and then still 0.
    m_engine.MidiPortOpen(1, 0);
    EXPECT_EQ(0, m_engine.m_midiInOpens) << "the input side never counts below 0";
    // A close without an open takes the output count from 0 to -1, so code that reads this count
    // must expect a negative value.
    m_engine.MidiPortOpen(0, 0);
    EXPECT_EQ(-1, m_engine.m_midiOutOpens) << "the output side only counts";
}

} // namespace
