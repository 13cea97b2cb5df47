// The direct-call interface as the audio driver uses it: the dispatch
// table, the index checks, the engine requests, the notification walks and
// how detaching and unregistering wait for the completion path.

#include "USBdrv/pnp/tests/DriverRig.h"

#include "USBdrv/businterface/BusInterface.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace drvtest {
namespace {

class BusInterfaceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        InstallDrivers(true);
        PlugIn();
        ASSERT_NE(AudioInterface(), nullptr);
    }

    void TearDown() override
    {
        if (Plugged()) {
            Unplug();
        }
    }

    static bool Enabled(DrvClientKind kind, uint32_t direction, uint32_t channel)
    {
        return Engine()->IsChannelEnabled(kind, direction, channel) != 0;
    }
};

std::vector<std::pair<uintptr_t, uint32_t>> g_calls;

void Record(uint32_t capture, uint32_t pin, void* context)
{
    g_calls.emplace_back(reinterpret_cast<uintptr_t>(context), capture * 100 + pin);
}

void Register(uint32_t capture, uint32_t subdevice, uint32_t pin, BusNotifyCallback* callback,
              uintptr_t context)
{
    BusNotifyParams params{capture, subdevice, pin, 0, callback, reinterpret_cast<void*>(context)};
    CallBus(BUSREQ_REGISTER_NOTIFY, &params);
}

void WalkRenderAtDispatch()
{
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    NotifyRenderStreams(Device());
    KeLowerIrql(old);
}

TEST_F(BusInterfaceTest, CodesOutsideTheTableAndTheReservedOnesTouchNothing)
{
    for (uint32_t code : {13u, 14u, 15u, 16u, 21u, 24u, 1000u}) {
        uint8_t record[64];
        std::memset(record, 0xAA, sizeof(record));
        CallBus(code, record);
        for (uint8_t byte : record) {
            ASSERT_EQ(byte, 0xAA) << "code " << code;
        }
    }
}

TEST_F(BusInterfaceTest, TheRenderWalkCallsEnabledEntriesInOrder)
{
    g_calls.clear();
    Register(DRVDIR_OUTPUT, 1, 6, &Record, 4);
    Register(DRVDIR_OUTPUT, 0, 0, &Record, 1);
    Register(DRVDIR_OUTPUT, 1, 0, &Record, 3);
    Register(DRVDIR_OUTPUT, 0, 6, &Record, 2);
    Register(DRVDIR_OUTPUT, 0, 3, &Record, 9); // not a walked pin
    Register(DRVDIR_INPUT, 0, 2, &Record, 7);  // the capture walk's
    WalkRenderAtDispatch();
    const std::vector<std::pair<uintptr_t, uint32_t>> expected = {{1, 0}, {2, 6}, {3, 0}, {4, 6}};
    EXPECT_EQ(g_calls, expected);

    // A null context leaves an entry disabled; both null unregister.
    g_calls.clear();
    Register(DRVDIR_OUTPUT, 0, 0, &Record, 0);
    Register(DRVDIR_OUTPUT, 0, 6, nullptr, 0);
    Register(DRVDIR_OUTPUT, 1, 0, nullptr, 0);
    Register(DRVDIR_OUTPUT, 1, 6, nullptr, 0);
    WalkRenderAtDispatch();
    EXPECT_TRUE(g_calls.empty());
}

TEST_F(BusInterfaceTest, IndicesOutsideTheEnginesTablesChangeNothing)
{
    const std::vector<BusStreamParams> outside = {
        {DRVDIR_OUTPUT, 2, 0, 1}, // subdevice 2 has no channels
        {DRVDIR_OUTPUT, 1, 0, 3}, // 2 + 3 channels pass channel 3
        {2, 0, 0, 2},             // no such direction
        {DRVDIR_OUTPUT, BUS_SUBDEVICE_DOLBY, 0, 5},
    };
    for (BusStreamParams params : outside) {
        CallBus(BUSREQ_START, &params);
    }
    EXPECT_EQ(Engine()->AnyChannelEnabled(), 0u);
    EXPECT_EQ(Engine()->m_streaming, 0);

    BusNotifyParams pin{DRVDIR_OUTPUT, 0, 16, 0, &Record, &pin};
    CallBus(BUSREQ_REGISTER_NOTIFY, &pin);
    BusNotifyParams subdevice{DRVDIR_OUTPUT, 16, 0, 0, &Record, &pin};
    CallBus(BUSREQ_REGISTER_NOTIFY, &subdevice);
    BusPairParams pair{16, 0, 1, 2};
    CallBus(BUSREQ_STORE_PAIR, &pair);
    BusMidiParams midi{2, 0, {}, 1, 0};
    CallBus(BUSREQ_MIDI_PORT_OPEN, &midi);
    EXPECT_EQ(Device()->m_busState.midiPortOpens[0], 0);
    EXPECT_EQ(Device()->m_busState.midiPortOpens[1], 0);
    BusClientParams client{9, 0, 77};
    CallBus(BUSREQ_IS_CLIENT_ACTIVE, &client);
    EXPECT_EQ(client.active, 0u);
    for (const BusNotifyEntry& entry : Device()->m_busState.notifyTable) {
        ASSERT_EQ(entry.enabled, 0);
    }
}

TEST_F(BusInterfaceTest, StartAndStopAddressTheSubdevicesChannels)
{
    BusStreamParams start{DRVDIR_OUTPUT, 1, 0, 2};
    CallBus(BUSREQ_START, &start);
    EXPECT_TRUE(Enabled(DrvClientKind::MME, DRVDIR_OUTPUT, 2));
    EXPECT_TRUE(Enabled(DrvClientKind::MME, DRVDIR_OUTPUT, 3));
    EXPECT_FALSE(Enabled(DrvClientKind::MME, DRVDIR_OUTPUT, 0));
    EXPECT_NE(Engine()->m_streaming, 0);

    BusClientParams any{-1, -1, 0};
    CallBus(BUSREQ_IS_CLIENT_ACTIVE, &any);
    EXPECT_EQ(any.active, 1u); // kind MME + 1

    BusStreamParams all{BUS_STOP_ALL, 0, 0, 0};
    CallBus(BUSREQ_STOP, &all);
    EXPECT_EQ(Engine()->m_streaming, 0);
    EXPECT_TRUE(Enabled(DrvClientKind::MME, DRVDIR_OUTPUT, 2));

    BusStreamParams stop{DRVDIR_OUTPUT, 1, 0, 2};
    CallBus(BUSREQ_STOP, &stop);
    EXPECT_EQ(Engine()->AnyChannelEnabled(), 0u);

    BusStreamParams dolby{DRVDIR_INPUT, BUS_SUBDEVICE_DOLBY, 0, 2};
    CallBus(BUSREQ_START, &dolby);
    EXPECT_TRUE(Enabled(DrvClientKind::MMEDOLBY, DRVDIR_INPUT, 0));
    EXPECT_TRUE(Enabled(DrvClientKind::MMEDOLBY, DRVDIR_INPUT, 1));
}

TEST_F(BusInterfaceTest, QueriesAnswerFromTheEngine)
{
    const uint32_t rate = Engine()->m_settings.sampleRate;
    BusFormatParams format{0, 88200, 2, 24, 0, 0, 5};
    CallBus(BUSREQ_SET_FORMAT, &format);
    EXPECT_EQ(format.status, 0u);
    EXPECT_EQ(Engine()->m_settings.sampleRate, rate);
    EXPECT_EQ(Engine()->m_captureBits, 24u);

    BusRateParams query{rate == 48000 ? 44100u : 48000u, 0};
    CallBus(BUSREQ_GET_SAMPLE_RATE, &query);
    EXPECT_EQ(query.currentRate, rate);
    BusFramesParams frames{0};
    CallBus(BUSREQ_GET_BUFFER_FRAMES, &frames);
    EXPECT_EQ(frames.frames, Engine()->m_latency);
    BusMidiParams midi{0, 0, {}, 0, 0};
    CallBus(BUSREQ_MIDI_IN_BYTE, &midi);
    EXPECT_EQ(midi.value, 0xFFFFu);
    BusCountParams counts{0, 0};
    CallBus(BUSREQ_GET_CHANNEL_COUNTS, &counts);
    EXPECT_EQ(counts.first, 4u);
    CallBus(BUSREQ_GET_SAMPLE_BITS, &counts);
    EXPECT_EQ(counts.second, 32u);
}

// Nothing fills the block it would apply, and teardown would not wait for
// its thread: the request is refused.
TEST_F(BusInterfaceTest, TheAsynchronousSettingsApplyIsRefused)
{
    BusThreadParams params{};
    CallBus(BUSREQ_APPLY_SETTINGS_ASYNC, &params);
    EXPECT_EQ(Engine()->m_settingsThreadRunning, 0u);
    EXPECT_EQ(Device()->m_settingsThread, nullptr);
}

TEST_F(BusInterfaceTest, DetachingACaptureBufferNullsTheEntriesAndWaitsForTheInputLock)
{
    int32_t samples[64] = {};
    BusBufferParams attach{DRVDIR_INPUT, 1, 2, 2, samples, 0, 2};
    CallBus(BUSREQ_SET_CAPTURE_BUFFER, &attach);
    const uint32_t entry = ClientBufferIndex(DrvClientKind::MME, DRVDIR_INPUT, 3, 0);
    EXPECT_EQ(Engine()->m_clientBuffers[entry].address, samples + 1);

    std::atomic<bool> held{false};
    std::atomic<bool> release{false};
    std::thread completion([&] {
        KIRQL old;
        KeAcquireSpinLock(&Engine()->m_inputLock, &old);
        held = true;
        while (!release) {
        }
        KeReleaseSpinLock(&Engine()->m_inputLock, old);
    });
    while (!held) {
    }
    std::atomic<bool> detached{false};
    std::thread detach([&] {
        BusBufferParams none{DRVDIR_INPUT, 1, 2, 2, nullptr, 0, 2};
        CallBus(BUSREQ_SET_CAPTURE_BUFFER, &none);
        detached = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(detached);
    release = true;
    completion.join();
    detach.join();
    EXPECT_TRUE(detached);
    EXPECT_EQ(Engine()->m_clientBuffers[entry].address, nullptr);
}

std::atomic<bool> g_inCallback{false};
std::atomic<bool> g_releaseCallback{false};

void Blocking(uint32_t, uint32_t, void*)
{
    g_inCallback = true;
    while (!g_releaseCallback) {
    }
}

TEST_F(BusInterfaceTest, UnregisteringWaitsForARenderWalkUnderWay)
{
    g_inCallback = false;
    g_releaseCallback = false;
    Register(DRVDIR_OUTPUT, 0, 0, &Blocking, 1);
    std::thread walk([] { WalkRenderAtDispatch(); });
    while (!g_inCallback) {
    }
    std::atomic<bool> unregistered{false};
    std::thread unregister([&] {
        Register(DRVDIR_OUTPUT, 0, 0, nullptr, 0);
        unregistered = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(unregistered);
    g_releaseCallback = true;
    walk.join();
    unregister.join();
    EXPECT_TRUE(unregistered);
}

} // namespace
} // namespace drvtest
