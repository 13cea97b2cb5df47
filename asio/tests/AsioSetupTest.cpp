// The driver object's set-up and queries: init against the driver on the
// simulated device, what it offers, and what it answers before init.

#include "asio/tests/AsioHost.h"

#include "shared/AsioLatency.h"
#include "USBdrv/pnp/tests/SessionClient.h"

#include "case_name.h"

#include <sim/usb_device.h>

#include <cstring>
#include <string>

namespace asiotest {
namespace {

class AsioSetupTest : public AsioHostTest
{
protected:
    void TearDown() override
    {
        InHost([&] {
            for (IASIO* driver : m_drivers) {
                EXPECT_EQ(0u, driver->Release());
            }
        });
        AsioHostTest::TearDown();
    }

    IASIO* NewDriver()
    {
        IASIO* driver = CreateDriver();
        if (driver != nullptr) {
            m_drivers.push_back(driver);
        }
        return driver;
    }

    std::vector<IASIO*> m_drivers;
};

TEST_F(AsioSetupTest, BeforeInitOnlyTheFixedAnswersCome)
{
    IASIO* driver = NewDriver();
    ASSERT_NE(nullptr, driver);
    InHost([&] {
        int32_t a = 0, b = 0, c = 0, d = 0;
        double rate = 0;
        ASIOChannelInfo info = {};
        EXPECT_EQ(ASE_NotPresent, driver->getChannels(&a, &b));
        EXPECT_EQ(ASE_NotPresent, driver->getLatencies(&a, &b));
        EXPECT_EQ(ASE_NotPresent, driver->getBufferSize(&a, &b, &c, &d));
        EXPECT_EQ(ASE_NotPresent, driver->canSampleRate(44100.0));
        EXPECT_EQ(ASE_NotPresent, driver->getSampleRate(&rate));
        EXPECT_EQ(ASE_NotPresent, driver->setSampleRate(48000.0));
        EXPECT_EQ(ASE_NotPresent, driver->getChannelInfo(&info));
        EXPECT_EQ(ASE_NotPresent, driver->createBuffers(nullptr, 0, 256, nullptr));
        EXPECT_EQ(ASE_NotPresent, driver->start());

        ASIOClockSource clocks[2] = {};
        int32_t count = 0;
        EXPECT_EQ(ASE_OK, driver->getClockSources(clocks, &count));
        EXPECT_EQ(1, count);
        EXPECT_STREQ("q57mz", clocks[0].name);
        EXPECT_EQ(1, clocks[0].isCurrentSource);
        EXPECT_EQ(-1, clocks[0].associatedChannel);
        EXPECT_EQ(ASE_OK, driver->setClockSource(0));
        EXPECT_EQ(ASE_NotPresent, driver->setClockSource(1));
        EXPECT_EQ(ASE_SUCCESS, driver->future(kAsioCanTimeInfo, nullptr));
        EXPECT_EQ(ASE_SUCCESS, driver->future(kAsioCanTimeCode, nullptr));
        EXPECT_EQ(ASE_SUCCESS, driver->future(kAsioEnableTimeCodeRead, nullptr));
        EXPECT_EQ(ASE_SUCCESS, driver->future(kAsioDisableTimeCodeRead, nullptr));
        EXPECT_EQ(ASE_NotPresent, driver->future(kAsioSetInputMonitor, nullptr));
        char name[64] = {};
        driver->getDriverName(name);
        EXPECT_STREQ("q57mz ASIO DRIVER", name);
        EXPECT_EQ(2, driver->getDriverVersion());
    });
}

TEST_F(AsioSetupTest, InitOffersTheDevicesChannelsAtTheDriversSizeAndRate)
{
    SetDevice(48000, 256, 4);
    IASIO* driver = NewDriver();
    ASSERT_NE(nullptr, driver);
    InHost([&] {
        ASSERT_EQ(ASIOTrue, driver->init(nullptr));
        int32_t inputs = 0, outputs = 0;
        EXPECT_EQ(ASE_OK, driver->getChannels(&inputs, &outputs));
        EXPECT_EQ(4, inputs);
        EXPECT_EQ(4, outputs);
        int32_t minSize = 0, maxSize = 0, preferred = 0, granularity = -1;
        EXPECT_EQ(ASE_OK, driver->getBufferSize(&minSize, &maxSize, &preferred, &granularity));
        EXPECT_EQ(256, minSize);
        EXPECT_EQ(256, maxSize);
        EXPECT_EQ(256, preferred);
        EXPECT_EQ(0, granularity);
        double rate = 0;
        EXPECT_EQ(ASE_OK, driver->getSampleRate(&rate));
        EXPECT_EQ(48000.0, rate);
        int32_t inputLatency = 0, outputLatency = 0;
        EXPECT_EQ(ASE_OK, driver->getLatencies(&inputLatency, &outputLatency));
        const AsioLatencies expected = AsioLoopLatencies(48000, 256, 4);
        EXPECT_EQ(static_cast<int32_t>(expected.input), inputLatency);
        EXPECT_EQ(static_cast<int32_t>(expected.output), outputLatency);
        for (double offered : {44100.0, 48000.0, 96000.0}) {
            EXPECT_EQ(ASE_OK, driver->canSampleRate(offered)) << offered;
        }
        for (double refused : {44100.5, 88200.0, 0.0}) {
            EXPECT_EQ(ASE_NoClock, driver->canSampleRate(refused)) << refused;
            EXPECT_EQ(ASE_NoClock, driver->setSampleRate(refused)) << refused;
        }
    });
}

struct ChannelNameCase
{
    const char* name;
    int32_t channel;
    ASIOBool isInput;
    ASIOError result;
    const char* text;
};
Q57_PRINT_CASE_AS_NAME(ChannelNameCase)

class ChannelInfoTest : public AsioSetupTest, public ::testing::WithParamInterface<ChannelNameCase>
{
};

TEST_P(ChannelInfoTest, NamesStereoPairsCountedFromOne)
{
    const ChannelNameCase& c = GetParam();
    IASIO* driver = NewDriver();
    ASSERT_NE(nullptr, driver);
    InHost([&] {
        ASSERT_EQ(ASIOTrue, driver->init(nullptr));
        ASIOChannelInfo info = {};
        info.channel = c.channel;
        info.isInput = c.isInput;
        EXPECT_EQ(c.result, driver->getChannelInfo(&info));
        if (c.result == ASE_OK) {
            EXPECT_STREQ(c.text, info.name);
            EXPECT_EQ(ASIOTrue, info.isActive);
            EXPECT_EQ(0, info.channelGroup);
            EXPECT_EQ(ASIOSTInt32LSB, info.type);
        }
    });
}

INSTANTIATE_TEST_SUITE_P(
    Channels, ChannelInfoTest,
    ::testing::Values(ChannelNameCase{"Input0", 0, 1, ASE_OK, "In q57mz 1/2:L"},
                      ChannelNameCase{"Input1", 1, 1, ASE_OK, "In q57mz 1/2:R"},
                      ChannelNameCase{"Output2", 2, 0, ASE_OK, "Out q57mz 3/4:L"},
                      ChannelNameCase{"Output3", 3, 0, ASE_OK, "Out q57mz 3/4:R"},
                      ChannelNameCase{"Input4", 4, 1, ASE_InvalidParameter, ""},
                      ChannelNameCase{"OutputMinus1", -1, 0, ASE_InvalidParameter, ""}),
    sim::CaseName());

TEST_F(AsioSetupTest, AFailedInitSaysSoOnceHoweverOftenItFails)
{
    UnplugDevice();
    IASIO* driver = NewDriver();
    ASSERT_NE(nullptr, driver);
    InHost([&] {
        EXPECT_EQ(ASIOFalse, driver->init(nullptr));
        EXPECT_EQ(ASIOFalse, driver->init(nullptr));
        char text[256] = {};
        driver->getErrorMessage(text);
        EXPECT_STREQ("q57mz ASIO DRIVERASIO Open Fails", text);
        int32_t inputs = 0, outputs = 0;
        EXPECT_EQ(ASE_NotPresent, driver->getChannels(&inputs, &outputs));
    });
}

// The process holds the devices through one driver object; a second one
// fails its init and leaves the first working.
TEST_F(AsioSetupTest, ASecondDriverObjectFailsItsInitAndLeavesTheFirst)
{
    IASIO* first = NewDriver();
    IASIO* second = NewDriver();
    ASSERT_NE(nullptr, first);
    ASSERT_NE(nullptr, second);
    m_drivers.pop_back();
    InHost([&] {
        ASSERT_EQ(ASIOTrue, first->init(nullptr));
        EXPECT_EQ(ASIOFalse, second->init(nullptr));
        EXPECT_EQ(0u, second->Release());
        int32_t inputs = 0, outputs = 0;
        EXPECT_EQ(ASE_OK, first->getChannels(&inputs, &outputs));
        EXPECT_EQ(4, inputs);
        double rate = 0;
        EXPECT_EQ(ASE_OK, first->getSampleRate(&rate));
        EXPECT_NE(0.0, rate);
    });
}

TEST_F(AsioSetupTest, AnotherProcessStreamingAsioKeepsInitFromSucceeding)
{
    drvtest::CSessionClient other("other host", DeviceControlPath());
    ASSERT_TRUE(other.MapStatus(true));
    ASSERT_TRUE(other.StartAsio(0x1, 0x1, 256));
    IASIO* driver = NewDriver();
    ASSERT_NE(nullptr, driver);
    InHost([&] { EXPECT_EQ(ASIOFalse, driver->init(nullptr)); });
    other.Exit();
    InHost([&] { EXPECT_EQ(ASIOTrue, driver->init(nullptr)); });
}

} // namespace
} // namespace asiotest
