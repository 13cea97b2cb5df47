// The host against the ASIO driver on the simulated machine: it finds the
// driver as setup registered it, gets the device's answers, streams the
// known signal round the loop clean, and handles a reset the driver asks
// for, after a buffer-size or a rate change, by starting over.

#include "tools/asio-host/AsioHost.h"
#include "tools/asio-host/HostRun.h"
#include "tools/asio-host/SimulatedMachine.h"

#include <objbase.h>

#include <sim/clock.h>
#include <sim/modules.h>
#include <sim/processes.h>
#include <sim/threads.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

const CLSID kAsioClass = {
    0x477FBF12, 0x000D, 0x4FFC, {0x9F, 0xFF, 0x07, 0x15, 0x40, 0xFC, 0xC5, 0xCC}};

class AsioHostTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(asiohost::StartMachine(ASIO_MODULE_FILE));
        InHost([] { ASSERT_EQ(S_OK, CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)); });
    }

    void TearDown() override
    {
        InHost([&] {
            m_host.reset();
            CoUninitialize();
        });
        sim::ExitProcess(m_process);
        asiohost::StopMachine();
    }

    template <typename Body> void InHost(Body body) { sim::RunInProcess(m_process, body); }

    // The driver listed, loaded, initialised and asked everything.
    void OpenHost(double rate, bool timeInfo = true)
    {
        m_host = std::make_unique<CAsioHost>(timeInfo);
        InHost([&] {
            const std::vector<AsioDriverEntry> drivers = ReadAsioDriverList();
            ASSERT_EQ(1u, drivers.size());
            ASSERT_TRUE(m_host->Load(drivers[0])) << m_host->LastError();
            ASSERT_TRUE(m_host->Init()) << m_host->LastError();
            ASSERT_TRUE(m_host->Query(rate)) << m_host->LastError();
        });
    }

    // Buffers for inputs and outputs 0 and 1; each start begins a new run.
    void StartStreaming()
    {
        InHost([&] {
            ASSERT_TRUE(m_host->CreateBuffers(2, 2, [this](const AsioSwitch& current) {
                if (current.index == 0) {
                    const AsioDriverAnswers& a = m_host->Answers();
                    m_runs.push_back(std::make_unique<CHostRun>(
                        current.frames, static_cast<uint32_t>(a.sampleRate),
                        static_cast<uint32_t>(a.inputLatency + a.outputLatency) +
                            asiohost::kLoopDelay));
                }
                m_runs.back()->OnSwitch(current, sim::Now().count(), asiohost::DeviceInputFrames());
            })) << m_host->LastError();
            ASSERT_TRUE(m_host->Start()) << m_host->LastError();
        });
    }

    static void RunMs(uint32_t ms) { sim::RunFor(std::chrono::milliseconds(ms)); }

    void ExpectCleanRun(size_t run, uint32_t frames, uint64_t leastSwitches)
    {
        ASSERT_GT(m_runs.size(), run);
        const CHostRun& r = *m_runs[run];
        EXPECT_TRUE(r.Clean()) << r.Summary("");
        EXPECT_EQ(frames, r.m_frames);
        EXPECT_GE(r.m_timing.Switches(), leastSwitches);
    }

    std::vector<int32_t> Selectors() const
    {
        std::vector<int32_t> selectors;
        for (const AsioMessageRecord& message : m_host->Messages()) {
            selectors.push_back(message.selector);
        }
        return selectors;
    }

    sim::Process m_process = sim::CreateProcess("asio host");
    std::unique_ptr<CAsioHost> m_host;
    std::vector<std::unique_ptr<CHostRun>> m_runs;
};

TEST_F(AsioHostTest, GetsTheDevicesAnswersThroughTheRegistryEntry)
{
    ASSERT_TRUE(asiohost::SetDevice(96000, 256, 4));
    OpenHost(0);
    const AsioDriverAnswers& a = m_host->Answers();
    EXPECT_EQ(asiohost::kDriverName, a.name);
    EXPECT_EQ(2, a.version);
    EXPECT_EQ(4, a.inputs);
    EXPECT_EQ(4, a.outputs);
    EXPECT_EQ(256, a.minSize);
    EXPECT_EQ(256, a.maxSize);
    EXPECT_EQ(256, a.preferredSize);
    EXPECT_EQ(0, a.granularity);
    EXPECT_EQ((std::vector<double>{44100.0, 48000.0, 96000.0}), a.rates);
    EXPECT_EQ(96000.0, a.sampleRate);
    EXPECT_GT(a.inputLatency, 256);
    EXPECT_GT(a.outputLatency, 0);
    ASSERT_EQ(8u, a.channels.size());
    EXPECT_STREQ("In q57mz 1/2:L", a.channels[0].name);
    EXPECT_STREQ("Out q57mz 3/4:R", a.channels[7].name);
    for (const ASIOChannelInfo& info : a.channels) {
        EXPECT_EQ(ASIOSTInt32LSB, info.type) << info.name;
    }
}

// The rate the host asks for is set, and the latencies it then reports
// are the new rate's: the loop measures exactly those.
TEST_F(AsioHostTest, SetsItsRateAndStreamsCleanAtIt)
{
    ASSERT_TRUE(asiohost::SetDevice(44100, 64, 4));
    OpenHost(48000);
    EXPECT_EQ(48000.0, m_host->Answers().sampleRate);
    StartStreaming();
    RunMs(300);
    InHost([&] { EXPECT_TRUE(m_host->Stop()); });
    ExpectCleanRun(0, 64, 300 * 48 / 64 - 4);
    EXPECT_TRUE(m_host->UsesOutputReady());
    EXPECT_EQ((std::vector<int32_t>{kAsioEngineVersion, kAsioSupportsTimeInfo}), Selectors());
}

TEST_F(AsioHostTest, AHostWithoutTimeInfoGetsBufferSwitch)
{
    ASSERT_TRUE(asiohost::SetDevice(48000, 128, 4));
    OpenHost(0, false);
    std::vector<bool> timeInfo;
    InHost([&] {
        ASSERT_TRUE(m_host->CreateBuffers(
            1, 1, [&](const AsioSwitch& current) { timeInfo.push_back(current.timeInfo); }));
        ASSERT_TRUE(m_host->Start());
    });
    RunMs(50);
    InHost([&] { EXPECT_TRUE(m_host->Stop()); });
    ASSERT_GE(timeInfo.size(), 10u);
    EXPECT_EQ(std::vector<bool>(timeInfo.size(), false), timeInfo);
}

TEST_F(AsioHostTest, InitFailsWithTheDriversMessageWhenTheDeviceIsGone)
{
    asiohost::StopMachine();
    m_host = std::make_unique<CAsioHost>();
    InHost([&] {
        const std::vector<AsioDriverEntry> drivers = ReadAsioDriverList();
        ASSERT_EQ(1u, drivers.size());
        ASSERT_TRUE(m_host->Load(drivers[0]));
        EXPECT_FALSE(m_host->Init());
        EXPECT_EQ(std::string("init failed: ") + asiohost::kDriverName + "ASIO Open Fails",
                  m_host->LastError());
    });
}

// The panel's new buffer size: the driver asks every period until the
// host has started over, which it does once, at the new size, clean.
TEST_F(AsioHostTest, ABufferSizeChangeIsAnsweredWithOneResetAtTheNewSize)
{
    ASSERT_TRUE(asiohost::SetDevice(48000, 256, 4));
    OpenHost(0);
    StartStreaming();
    RunMs(100);
    ASSERT_TRUE(asiohost::ForceBufferSize(64));
    RunMs(30);
    EXPECT_TRUE(m_host->ResetPending());
    asiohost::RestartLoop();
    InHost([&] { ASSERT_TRUE(m_host->Service()) << m_host->LastError(); });
    EXPECT_FALSE(m_host->ResetPending());
    EXPECT_EQ(64, m_host->Answers().preferredSize);
    const size_t messagesAfterReset = m_host->Messages().size();
    RunMs(200);
    InHost([&] { EXPECT_TRUE(m_host->Service()); });
    InHost([&] { EXPECT_TRUE(m_host->Stop()); });
    EXPECT_EQ(1u, m_host->Resets());
    ASSERT_EQ(2u, m_runs.size());
    ExpectCleanRun(1, 64, 200 * 48 / 64 - 4);
    const std::vector<AsioMessageRecord> messages = m_host->Messages();
    for (size_t i = messagesAfterReset; i < messages.size(); ++i) {
        EXPECT_NE(kAsioResetRequest, messages[i].selector) << "after the reset, message " << i;
    }
}

// The panel's new rate: one reset, after which the host has adopted it.
TEST_F(AsioHostTest, APanelRateChangeIsAdoptedThroughAReset)
{
    ASSERT_TRUE(asiohost::SetDevice(48000, 128, 4));
    OpenHost(0);
    StartStreaming();
    RunMs(50);
    ASSERT_TRUE(asiohost::SetPanelRate(96000));
    RunMs(20);
    EXPECT_TRUE(m_host->ResetPending());
    asiohost::RestartLoop();
    InHost([&] { ASSERT_TRUE(m_host->Service()) << m_host->LastError(); });
    EXPECT_EQ(1u, m_host->Resets());
    EXPECT_EQ(96000.0, m_host->Answers().sampleRate);
    RunMs(100);
    InHost([&] { EXPECT_TRUE(m_host->Stop()); });
    ExpectCleanRun(m_runs.size() - 1, 128, 100 * 96 / 128 - 4);
}

// What setup may leave under HKLM\SOFTWARE\ASIO, and what a host lists.
struct ListCase
{
    const char* name;
    const char* clsid;       // null: no value
    const char* description; // null: no value
    size_t listed;
    const char* listedDescription;
};

class AsioDriverListTest : public AsioHostTest, public ::testing::WithParamInterface<ListCase>
{
};

TEST_P(AsioDriverListTest, ListsEntriesWithAClassId)
{
    const ListCase& c = GetParam();
    InHost([&] {
        HKEY key = nullptr;
        ASSERT_EQ(ERROR_SUCCESS,
                  RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\ASIO\\Another", 0, nullptr, 0,
                                  KEY_ALL_ACCESS, nullptr, &key, nullptr));
        const auto set = [&](const char* value, const char* text) {
            if (text != nullptr) {
                RegSetValueExA(key, value, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                               static_cast<DWORD>(std::strlen(text) + 1));
            }
        };
        set("CLSID", c.clsid);
        set("Description", c.description);
        RegCloseKey(key);
        const std::vector<AsioDriverEntry> drivers = ReadAsioDriverList();
        ASSERT_EQ(1 + c.listed, drivers.size());
        EXPECT_TRUE(IsEqualCLSID(kAsioClass, drivers[0].clsid));
        if (c.listed != 0) {
            EXPECT_EQ("Another", drivers[1].name);
            EXPECT_EQ(c.listedDescription, drivers[1].description);
        }
    });
}

INSTANTIATE_TEST_SUITE_P(
    Entries, AsioDriverListTest,
    ::testing::Values(
        ListCase{"Complete", "{00000001-0002-0003-0405-060708090A0B}", "Another one", 1,
                 "Another one"},
        ListCase{"NoDescription", "{00000001-0002-0003-0405-060708090A0B}", nullptr, 1, "Another"},
        ListCase{"NoClassId", nullptr, "Another one", 0, nullptr},
        ListCase{"ClassIdThatDoesNotParse", "477FBF12-000D", "Another one", 0, nullptr}),
    [](const ::testing::TestParamInfo<ListCase>& info) { return std::string(info.param.name); });

} // namespace
