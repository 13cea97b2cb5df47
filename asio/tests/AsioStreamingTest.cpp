// Buffers, start and stop and the buffer-switch thread, with the real
// driver on the simulated device and its output looped back to its input:
// the audio comes round sample-exactly at the latencies the driver reports,
// also after a stop and a start; the host is told of rate and buffer-size
// changes as it expects; nothing is left behind.

#include "asio/tests/AsioHost.h"

#include "shared/AsioLatency.h"
#include "shared/DrvSetBlock.h"
#include "USBdrv/pnp/tests/SessionClient.h"

#include <sim/clock.h>
#include <sim/threads.h>
#include <sim/usb_device.h>

#include "case_name.h"

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace asiotest {
namespace {

constexpr int32_t kImpulse = 0x40000000;

// A counted sample, non-zero and inside 16 bits so that every capture
// width carries it unchanged.
int32_t Counted(uint64_t n)
{
    return static_cast<int32_t>(((n % 30000) + 1) << 16);
}

class AsioStreamingTest : public AsioHostTest
{
protected:
    void TearDown() override
    {
        if (m_driver != nullptr) {
            InHost([&] { EXPECT_EQ(0u, m_driver->Release()); });
        }
        AsioHostTest::TearDown();
    }

    // The device set up by the panel, the loop armed, a driver object
    // initialised in the host.
    void OpenDriver(uint32_t rate, uint32_t frames, uint32_t bufferNumber)
    {
        SetDevice(rate, frames, bufferNumber);
        m_frames = frames;
        m_driver = CreateDriver();
        ASSERT_NE(nullptr, m_driver);
        m_callbacks.m_driver = m_driver;
        InHost([&] { ASSERT_EQ(ASIOTrue, m_driver->init(nullptr)); });
    }

    ASIOError CreateBuffers(std::vector<ASIOBufferInfo> list, int32_t frames)
    {
        m_buffers = list;
        ASIOError result = ASE_OK;
        InHost([&] {
            result =
                m_driver->createBuffers(m_buffers.data(), static_cast<int32_t>(m_buffers.size()),
                                        frames, m_callbacks.Table());
        });
        return result;
    }

    ASIOError Call(ASIOError (IASIO::*operation)())
    {
        ASIOError result = ASE_OK;
        InHost([&] { result = (m_driver->*operation)(); });
        return result;
    }

    int32_t* Half(size_t entry, int32_t half) const
    {
        return static_cast<int32_t*>(m_buffers[entry].buffers[half]);
    }

    uint32_t RoundTrip() const
    {
        int32_t input = 0, output = 0;
        m_driver->getLatencies(&input, &output);
        return static_cast<uint32_t>(input + output) + kLoopDelay;
    }

    static uint32_t AsioMask(uint32_t direction) { return AsioEnableMask(direction); }

    // Each switch sends an impulse on entry 1 at `offset` of switch
    // `sendAt` and looks for it in entry 0; returns the frames between.
    int64_t MeasureImpulse(uint32_t sendAt, uint32_t offset, uint32_t ms)
    {
        uint64_t switches = 0;
        int64_t sentAt = -1;
        int64_t heardAt = -1;
        m_callbacks.m_onSwitch = [&](int32_t half) {
            const int64_t position = static_cast<int64_t>(switches) * m_frames;
            const int32_t* input = Half(0, half);
            for (uint32_t f = 0; sentAt >= 0 && heardAt < 0 && f < m_frames; ++f) {
                if (input[f] == kImpulse) {
                    heardAt = position + f;
                }
            }
            int32_t* output = Half(1, half);
            for (uint32_t f = 0; f < m_frames; ++f) {
                output[f] = switches == sendAt && f == offset ? kImpulse : 0;
            }
            if (switches == sendAt) {
                sentAt = position + offset;
            }
            ++switches;
        };
        RunMs(ms);
        m_callbacks.m_onSwitch = nullptr;
        return heardAt < 0 ? -1 : heardAt - sentAt;
    }

    uint32_t LoopMs(uint32_t rate) const { return (6 * m_frames + RoundTrip()) * 1000 / rate + 10; }

    CHostCallbacks m_callbacks;
    IASIO* m_driver = nullptr;
    std::vector<ASIOBufferInfo> m_buffers;
    uint32_t m_frames = 0;
};

const std::vector<ASIOBufferInfo> kInAndOut = {{1, 0, {}}, {0, 0, {}}};

struct LoopCase
{
    uint32_t rate;
    uint32_t frames;
    uint32_t bufferNumber;
};

void PrintTo(const LoopCase& c, std::ostream* os)
{
    *os << c.rate << " Hz, " << c.frames << " frames, " << c.bufferNumber << " transfers";
}

class AsioLoopTest : public AsioStreamingTest, public ::testing::WithParamInterface<LoopCase>
{
};

// An impulse the host writes comes back exactly the reported input and
// output latency later, whenever the host starts.
TEST_P(AsioLoopTest, AnImpulseComesBackAfterTheReportedLatencies)
{
    const LoopCase& c = GetParam();
    OpenDriver(c.rate, c.frames, c.bufferNumber);
    ASSERT_EQ(ASE_OK, CreateBuffers(kInAndOut, static_cast<int32_t>(c.frames)));
    ASSERT_EQ(ASE_OK, Call(&IASIO::start));
    EXPECT_EQ(static_cast<int64_t>(RoundTrip()), MeasureImpulse(2, c.frames / 3, LoopMs(c.rate)));

    ASSERT_EQ(ASE_OK, Call(&IASIO::stop));
    RunMs(7);
    ASSERT_EQ(ASE_OK, Call(&IASIO::start));
    EXPECT_EQ(static_cast<int64_t>(RoundTrip()), MeasureImpulse(3, c.frames - 1, LoopMs(c.rate)))
        << "after a stop and a start";
    EXPECT_EQ(ASE_OK, Call(&IASIO::stop));
    EXPECT_EQ(ASE_OK, Call(&IASIO::disposeBuffers));
}

INSTANTIATE_TEST_SUITE_P(RatesAndSizes, AsioLoopTest,
                         ::testing::Values(LoopCase{44100, 32, 4}, LoopCase{44100, 64, 4},
                                           LoopCase{44100, 256, 4}, LoopCase{44100, 1024, 4},
                                           LoopCase{48000, 32, 4}, LoopCase{48000, 128, 4},
                                           LoopCase{48000, 256, 4}, LoopCase{48000, 512, 4},
                                           LoopCase{96000, 32, 4}, LoopCase{96000, 64, 4},
                                           LoopCase{96000, 256, 4}, LoopCase{96000, 1024, 4},
                                           LoopCase{48000, 256, 2}, LoopCase{96000, 32, 10}),
                         [](const ::testing::TestParamInfo<LoopCase>& info) {
                             return std::to_string(info.param.rate) + "Hz_" +
                                    std::to_string(info.param.frames) + "frames_" +
                                    std::to_string(info.param.bufferNumber) + "transfers";
                         });

// Two channels of counted samples come back unchanged, sample for sample,
// the round trip later; the halves alternate and the position counts on.
TEST_F(AsioStreamingTest, AudioComesRoundTheLoopSampleExactly)
{
    OpenDriver(48000, 64, 4);
    const std::vector<ASIOBufferInfo> list = {{1, 0, {}}, {1, 1, {}}, {0, 0, {}}, {0, 1, {}}};
    ASSERT_EQ(ASE_OK, CreateBuffers(list, 64));
    const uint32_t roundTrip = RoundTrip();
    uint64_t switches = 0;
    uint64_t compared = 0;
    uint64_t mismatches = 0;
    m_callbacks.m_onSwitch = [&](int32_t half) {
        for (uint32_t f = 0; f < m_frames; ++f) {
            const uint64_t position = switches * m_frames + f;
            for (size_t c = 0; c < 2; ++c) {
                Half(2 + c, half)[f] = Counted(2 * position + c);
                if (position >= roundTrip) {
                    mismatches += Half(c, half)[f] != Counted(2 * (position - roundTrip) + c);
                    ++compared;
                }
            }
        }
        ++switches;
    };
    ASSERT_EQ(ASE_OK, Call(&IASIO::start));
    RunMs(200);
    EXPECT_EQ(ASE_OK, Call(&IASIO::stop));

    EXPECT_GT(compared, 2u * 48 * 100);
    EXPECT_EQ(0u, mismatches);
    const std::vector<CHostCallbacks::Switch> seen = m_callbacks.Switches();
    ASSERT_GE(seen.size(), 3u);
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(static_cast<int32_t>(i % 2), seen[i].half) << "switch " << i;
        EXPECT_EQ(0u, seen[i].position.hi);
        EXPECT_EQ(64u * (i + 1), seen[i].position.lo) << "switch " << i;
    }
    EXPECT_GE(seen.size() + 2, 200u * 48 / 64) << "one switch per period";
    EXPECT_EQ(ASE_OK, Call(&IASIO::disposeBuffers));
}

TEST_F(AsioStreamingTest, EachEntryOwnsTwoHalvesInTheListsOrder)
{
    OpenDriver(48000, 256, 4);
    const std::vector<ASIOBufferInfo> list = {{1, 0, {}}, {0, 0, {}}, {1, 1, {}}, {0, 1, {}}};
    ASSERT_EQ(ASE_OK, CreateBuffers(list, 256));
    const auto base = reinterpret_cast<uintptr_t>(Half(0, 0));
    for (size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(base + 2048 * i, reinterpret_cast<uintptr_t>(Half(i, 0))) << i;
        EXPECT_EQ(base + 2048 * i + 1024, reinterpret_cast<uintptr_t>(Half(i, 1))) << i;
    }
    EXPECT_EQ(ASE_OK, Call(&IASIO::disposeBuffers));
    EXPECT_EQ(ASE_InvalidMode, Call(&IASIO::disposeBuffers));
}

struct BadListCase
{
    const char* name;
    std::vector<ASIOBufferInfo> list;
    int32_t frames;
    ASIOError result;
};
Q57_PRINT_CASE_AS_NAME(BadListCase)

class BadBufferListTest : public AsioStreamingTest,
                          public ::testing::WithParamInterface<BadListCase>
{
};

// A refused list registers nothing and keeps no audio memory; the host can
// ask again.
TEST_P(BadBufferListTest, IsRefusedWithNothingLeftRegistered)
{
    OpenDriver(48000, 256, 4);
    EXPECT_EQ(GetParam().result, CreateBuffers(GetParam().list, GetParam().frames));
    EXPECT_FALSE(AnyAsioBufferRegistered());
    EXPECT_EQ(ASE_NotPresent, Call(&IASIO::start));
    EXPECT_EQ(ASE_InvalidMode, Call(&IASIO::disposeBuffers));
    EXPECT_EQ(ASE_OK, CreateBuffers(kInAndOut, 256));
    EXPECT_EQ(ASE_OK, Call(&IASIO::disposeBuffers));
}

INSTANTIATE_TEST_SUITE_P(
    Lists, BadBufferListTest,
    ::testing::Values(
        BadListCase{"InputChannel4", {{0, 0, {}}, {1, 4, {}}}, 256, ASE_InvalidParameter},
        BadListCase{"InputListedTwice",
                    {{1, 0, {}}, {1, 1, {}}, {1, 2, {}}, {1, 3, {}}, {1, 0, {}}},
                    256,
                    ASE_InvalidParameter},
        BadListCase{"NegativeOutput", {{0, -1, {}}}, 256, ASE_InvalidParameter},
        BadListCase{"Empty", {}, 256, ASE_InvalidParameter},
        // Halves laid out for one size would be filled at another.
        BadListCase{"AnotherBufferSize", {{1, 0, {}}, {0, 0, {}}}, 512, ASE_InvalidMode},
        BadListCase{"SmallerBufferSize", {{1, 0, {}}}, 128, ASE_InvalidMode}),
    sim::CaseName());

TEST_F(AsioStreamingTest, ATimeInfoHostGetsItsFlagsAndTheTimeCode)
{
    OpenDriver(48000, 256, 4);
    m_callbacks.m_timeInfo = true;
    ASSERT_EQ(ASE_OK, CreateBuffers(kInAndOut, 256));
    InHost([&] {
        EXPECT_EQ(ASE_SUCCESS, m_driver->future(kAsioEnableTimeCodeRead, nullptr));
        EXPECT_EQ(ASE_OK, m_driver->setClockSource(0));
    });
    ASSERT_EQ(ASE_OK, Call(&IASIO::start));
    RunMs(30);
    EXPECT_EQ(ASE_OK, Call(&IASIO::stop));

    const std::vector<CHostCallbacks::Switch> seen = m_callbacks.Switches();
    ASSERT_GE(seen.size(), 3u);
    const uint32_t valid = kSystemTimeValid | kSamplePositionValid | kSampleRateValid;
    EXPECT_EQ(valid | kClockSourceChanged, seen[0].flags);
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_TRUE(seen[i].timeInfo);
        if (i > 0) {
            EXPECT_EQ(valid, seen[i].flags) << "switch " << i;
        }
        // Ten minutes of samples ahead of the position.
        EXPECT_EQ(0u, seen[i].timeCode.hi);
        EXPECT_EQ(600u * 48000 + 256 * (i + 1), seen[i].timeCode.lo) << "switch " << i;
    }
    const std::vector<int32_t> messages = m_callbacks.Messages();
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(kAsioEngineVersion, messages[0]);
    EXPECT_EQ(kAsioSupportsTimeInfo, messages[1]);
    EXPECT_EQ(ASE_OK, Call(&IASIO::disposeBuffers));
}

// The host's own rate change: told once through sampleRateDidChange, its
// time info flags it, and the latencies it reports follow the new rate.
TEST_F(AsioStreamingTest, TheHostsRateChangeIsKeptCurrent)
{
    OpenDriver(48000, 256, 4);
    m_callbacks.m_timeInfo = true;
    ASSERT_EQ(ASE_OK, CreateBuffers(kInAndOut, 256));
    InHost([&] {
        EXPECT_EQ(ASE_OK, m_driver->setSampleRate(48000.0));
        EXPECT_EQ(ASE_OK, m_driver->setSampleRate(96000.0));
    });
    EXPECT_EQ(std::vector<double>{96000.0}, m_callbacks.RateChanges());
    const std::vector<int32_t> messages = m_callbacks.Messages();
    EXPECT_EQ(kAsioLatenciesChanged, messages.back());
    int32_t input = 0, output = 0;
    InHost([&] { m_driver->getLatencies(&input, &output); });
    EXPECT_EQ(static_cast<int32_t>(AsioLoopLatencies(96000, 256, 4).output), output);
    EXPECT_EQ(96000u, EngineSampleRate());

    ASSERT_EQ(ASE_OK, Call(&IASIO::start));
    RunMs(30);
    EXPECT_EQ(ASE_OK, Call(&IASIO::stop));
    const std::vector<CHostCallbacks::Switch> seen = m_callbacks.Switches();
    ASSERT_GE(seen.size(), 2u);
    EXPECT_NE(0u, seen[0].flags & kSampleRateChanged);
    EXPECT_EQ(0u, seen[1].flags & kSampleRateChanged);
    for (int32_t message : m_callbacks.Messages()) {
        EXPECT_NE(kAsioResetRequest, message) << "the rate is the host's own";
    }
    EXPECT_EQ(ASE_OK, Call(&IASIO::disposeBuffers));
}

// The panel changes the rate under the host: every period asks for a
// reset until the host reads the rate.
TEST_F(AsioStreamingTest, APanelRateChangeAsksForAResetUntilTheHostReadsIt)
{
    OpenDriver(48000, 256, 4);
    ASSERT_EQ(ASE_OK, CreateBuffers(kInAndOut, 256));
    ASSERT_EQ(ASE_OK, Call(&IASIO::start));
    RunMs(20);
    drvtest::CSessionClient panel("panel", DeviceControlPath());
    DrvSetBlock block = {};
    DrvCommand get = drvtest::CSessionClient::Command(DRVCLASS_PANEL, DRVCMD_PANEL_GET_SETTINGS);
    get.settingsAddress = reinterpret_cast<uint64_t>(&block);
    ASSERT_TRUE(panel.Send(&get));
    block.sampleRate = 44100;
    DrvCommand set = drvtest::CSessionClient::Command(DRVCLASS_PANEL, DRVCMD_PANEL_SET_SETTINGS);
    set.settingsAddress = reinterpret_cast<uint64_t>(&block);
    ASSERT_TRUE(panel.Send(&set));
    m_callbacks.Clear();
    RunMs(30);
    const size_t switches = m_callbacks.Switches().size();
    ASSERT_GE(switches, 3u);
    EXPECT_EQ(std::vector<int32_t>(switches, kAsioResetRequest), m_callbacks.Messages());

    double rate = 0;
    InHost([&] { EXPECT_EQ(ASE_OK, m_driver->getSampleRate(&rate)); });
    EXPECT_EQ(44100.0, rate);
    m_callbacks.Clear();
    RunMs(30);
    EXPECT_FALSE(m_callbacks.Switches().empty());
    EXPECT_TRUE(m_callbacks.Messages().empty());
    panel.Exit();
    EXPECT_EQ(ASE_OK, Call(&IASIO::disposeBuffers));
}

// A new buffer size: every period sends the four requests in order until
// the host initialises the driver again, which then offers the new size.
TEST_F(AsioStreamingTest, ABufferSizeChangeAsksForAResetUntilTheNextInit)
{
    OpenDriver(48000, 256, 4);
    ASSERT_EQ(ASE_OK, CreateBuffers(kInAndOut, 256));
    ASSERT_EQ(ASE_OK, Call(&IASIO::start));
    RunMs(20);
    drvtest::CSessionClient panel("panel", DeviceControlPath());
    DrvCommand latency = drvtest::CSessionClient::Command(DRVCLASS_PANEL, DRVCMD_PANEL_SET_LATENCY);
    latency.latency = 128;
    latency.force = 1;
    ASSERT_TRUE(panel.Send(&latency));
    m_callbacks.Clear();
    RunMs(30);
    const std::vector<int32_t> messages = m_callbacks.Messages();
    ASSERT_GE(messages.size(), 8u);
    const std::vector<int32_t> request = {kAsioResetRequest, kAsioLatenciesChanged,
                                          kAsioBufferSizeChange, kAsioResyncRequest};
    for (size_t i = 0; i < messages.size(); ++i) {
        EXPECT_EQ(request[i % 4], messages[i]) << i;
    }
    EXPECT_EQ(messages.size(), 4 * m_callbacks.Switches().size());

    InHost([&] { ASSERT_EQ(ASIOTrue, m_driver->init(nullptr)); });
    EXPECT_EQ(0u, AsioMask(DRVDIR_INPUT) | AsioMask(DRVDIR_OUTPUT)) << "init stopped the host";
    int32_t minSize = 0, maxSize = 0, preferred = 0, granularity = 0;
    InHost([&] { m_driver->getBufferSize(&minSize, &maxSize, &preferred, &granularity); });
    EXPECT_EQ(128, preferred);
    EXPECT_EQ(ASE_InvalidMode, CreateBuffers(kInAndOut, 256));
    StopStreamsAndLoop();
    m_frames = 128;
    ASSERT_EQ(ASE_OK, CreateBuffers(kInAndOut, 128));
    m_callbacks.Clear();
    ASSERT_EQ(ASE_OK, Call(&IASIO::start));
    EXPECT_EQ(static_cast<int64_t>(RoundTrip()), MeasureImpulse(2, 5, LoopMs(48000)));
    EXPECT_TRUE(m_callbacks.Messages().empty());
    panel.Exit();
    EXPECT_EQ(ASE_OK, Call(&IASIO::disposeBuffers));
}

// Stop returns only after the switch thread has ended, and a start right
// after it runs a new thread of its own; repeated calls leave nothing
// enabled or allocated behind.
TEST_F(AsioStreamingTest, StopEndsTheThreadBeforeItReturns)
{
    OpenDriver(48000, 64, 4);
    ASSERT_EQ(ASE_OK, CreateBuffers(kInAndOut, 64));
    ASSERT_EQ(ASE_OK, CreateBuffers(kInAndOut, 64)) << "created again";
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(ASE_OK, Call(&IASIO::start));
        ASSERT_EQ(ASE_OK, Call(&IASIO::start)) << "started again";
        RunMs(5);
        EXPECT_NE(0u, AsioMask(DRVDIR_INPUT));
        EXPECT_EQ(ASE_OK, Call(&IASIO::stop));
        EXPECT_EQ(0u, AsioMask(DRVDIR_INPUT) | AsioMask(DRVDIR_OUTPUT));
        for (const sim::SimulatedThread& thread : sim::SimulatedThreads()) {
            EXPECT_TRUE(thread.ended) << "thread " << thread.id << " round " << round;
        }
    }
    const std::vector<sim::SimulatedThread> threads = sim::SimulatedThreads();
    ASSERT_EQ(3u, threads.size());
    for (const sim::SimulatedThread& thread : threads) {
        EXPECT_EQ(4096u, thread.stackSize);
        EXPECT_EQ(THREAD_PRIORITY_TIME_CRITICAL, thread.priority);
    }
    EXPECT_GE(m_callbacks.Switches().size(), 3u * 5 * 48 / 64);
    // Disposed while started: stopped first, the callbacks no longer called.
    ASSERT_EQ(ASE_OK, Call(&IASIO::start));
    EXPECT_EQ(ASE_OK, Call(&IASIO::disposeBuffers));
    m_callbacks.Clear();
    RunMs(10);
    EXPECT_TRUE(m_callbacks.Switches().empty());
    EXPECT_EQ(0u, AsioMask(DRVDIR_INPUT) | AsioMask(DRVDIR_OUTPUT));
}

// The switch time counts nanoseconds in 64 bits: after 5 s it has long
// passed what 32 bits hold.
TEST_F(AsioStreamingTest, TheSwitchTimeIsInNanosecondsBeyond32Bits)
{
    OpenDriver(48000, 256, 4);
    ASSERT_EQ(ASE_OK, CreateBuffers(kInAndOut, 256));
    sim::Advance(std::chrono::seconds(5));
    ASSERT_EQ(ASE_OK, Call(&IASIO::start));
    RunMs(20);
    EXPECT_EQ(ASE_OK, Call(&IASIO::stop));
    const std::vector<CHostCallbacks::Switch> seen = m_callbacks.Switches();
    ASSERT_GE(seen.size(), 2u);
    uint64_t previous = 0;
    for (const CHostCallbacks::Switch& record : seen) {
        const uint64_t ns = static_cast<uint64_t>(record.stamp.hi) << 32 | record.stamp.lo;
        EXPECT_GE(ns, 5000000000u);
        EXPECT_LT(ns, 5100000000u);
        EXPECT_EQ(0u, ns % 1000000) << "the multimedia timer's milliseconds";
        EXPECT_GT(ns, previous);
        previous = ns;
    }
    EXPECT_EQ(ASE_OK, Call(&IASIO::disposeBuffers));
}

// A host that does not report its output ready still has its output
// played and every period switched.
TEST_F(AsioStreamingTest, AHostWithoutOutputReadyIsStillHeard)
{
    OpenDriver(96000, 32, 4);
    m_callbacks.m_callOutputReady = false;
    ASSERT_EQ(ASE_OK, CreateBuffers(kInAndOut, 32));
    ASSERT_EQ(ASE_OK, Call(&IASIO::start));
    EXPECT_EQ(static_cast<int64_t>(RoundTrip()), MeasureImpulse(2, 7, LoopMs(96000)));
    EXPECT_EQ(ASE_OK, Call(&IASIO::stop));
    EXPECT_EQ(ASE_OK, Call(&IASIO::disposeBuffers));
}

// The host lets the driver go while it streams, without stop or dispose:
// the release undoes it all and another host process gets the device.
TEST_F(AsioStreamingTest, AHostReleasingWhileStreamingLeavesTheDeviceToTheNext)
{
    OpenDriver(48000, 256, 4);
    ASSERT_EQ(ASE_OK, CreateBuffers(kInAndOut, 256));
    ASSERT_EQ(ASE_OK, Call(&IASIO::start));
    RunMs(20);
    InHost([&] { EXPECT_EQ(0u, m_driver->Release()); });
    m_driver = nullptr;
    EXPECT_EQ(0u, AsioMask(DRVDIR_INPUT) | AsioMask(DRVDIR_OUTPUT));
    InHost([] { CoUninitialize(); });
    sim::ExitProcess(m_host);
    m_hostExited = true;

    m_host = sim::CreateProcess("next asio host");
    m_hostExited = false;
    InHost([] { ASSERT_EQ(S_OK, CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)); });
    m_driver = CreateDriver();
    ASSERT_NE(nullptr, m_driver);
    m_callbacks.m_driver = m_driver;
    InHost([&] { ASSERT_EQ(ASIOTrue, m_driver->init(nullptr)); });
    ASSERT_EQ(ASE_OK, CreateBuffers(kInAndOut, 256));
    m_callbacks.Clear();
    ASSERT_EQ(ASE_OK, Call(&IASIO::start));
    RunMs(30);
    EXPECT_GE(m_callbacks.Switches().size(), 4u);
    EXPECT_EQ(ASE_OK, Call(&IASIO::disposeBuffers));
}

} // namespace
} // namespace asiotest
