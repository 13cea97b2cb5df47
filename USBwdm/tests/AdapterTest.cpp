// The adapter's start: the bus interface, the four subdevices and their
// physical connections, and what a failure leaves behind.

#include "WdmRig.h"

#include "USBdrv/pnp/tests/DriverRig.h"

#include <sim/debug_output.h>
#include <sim/io.h>

#include <gmock/gmock.h>

namespace wdmtest {
namespace {

using testing::ElementsAre;

class AdapterTest : public WdmAudioTest
{
};

// On the child's test double: its query fails, its requests are recorded.
class AdapterOnTestChildTest : public WdmAudioTest
{
protected:
    AdapterOnTestChildTest() { m_realChild = false; }
};

std::vector<std::wstring> ReferenceStrings()
{
    std::vector<std::wstring> names;
    for (const sim::AudioSubdeviceInfo& info : sim::AudioSubdevices()) {
        names.push_back(info.referenceString + L":" +
                        std::wstring(info.port.begin(), info.port.end()));
    }
    return names;
}

TEST_F(AdapterTest, AStartRegistersTwoWaveAndTwoTopologyFilters)
{
    ASSERT_EQ(StartAdapter(), STATUS_SUCCESS);
    EXPECT_THAT(ReferenceStrings(),
                ElementsAre(L"BRISOVA_Wave1:WavePci", L"BRISOVA_Mixer1:Topology",
                            L"BRISOVA_Wave2:WavePci", L"BRISOVA_Mixer2:Topology"));
    EXPECT_EQ(AdapterBusInterface(m_fdo)->SubdeviceIndex, 2u);
    EXPECT_EQ(drvtest::FdoExtension()->interfaceRefs, 1);
}

TEST_F(AdapterTest, EachWaveFilterIsConnectedToItsTopologyFilterBothWays)
{
    ASSERT_EQ(StartAdapter(), STATUS_SUCCESS);
    std::vector<std::wstring> connections;
    for (const sim::AudioPhysicalConnection& c : sim::AudioPhysicalConnections()) {
        connections.push_back(c.from + L"." + std::to_wstring(c.fromPin) + L">" + c.to + L"." +
                              std::to_wstring(c.toPin));
    }
    EXPECT_THAT(connections, ElementsAre(L"BRISOVA_Wave1.1>BRISOVA_Mixer1.0",
                                         L"BRISOVA_Mixer1.3>BRISOVA_Wave1.3",
                                         L"BRISOVA_Wave2.1>BRISOVA_Mixer2.0",
                                         L"BRISOVA_Mixer2.3>BRISOVA_Wave2.3"));
}

// Every bus call needs the interface: a start without it registers nothing.
TEST_F(AdapterOnTestChildTest, AFailedBusQueryFailsTheStart)
{
    m_bus.Faults().queryInterface = STATUS_NOT_SUPPORTED;
    EXPECT_EQ(StartAdapter(), STATUS_NOT_SUPPORTED);
    EXPECT_TRUE(sim::AudioSubdevices().empty());
}

TEST_F(AdapterOnTestChildTest, TheMiniportsOfThePairsAddressTheirOwnSubdevice)
{
    ASSERT_EQ(StartAdapter(), STATUS_SUCCESS);
    for (uint32_t pair = 0; pair < 2; ++pair) {
        const std::wstring name = L"BRISOVA_Wave" + std::to_wstring(pair + 1);
        sim::AudioFilter* filter = OpenFilter(name.c_str());
        ASSERT_NE(filter, nullptr);
        sim::AudioPin* pin = nullptr;
        m_bus.ClearRequests();
        ASSERT_EQ(OpenPin(filter, 0, PcmFormat(2, 16, 44100), &pin), STATUS_SUCCESS);
        bool formatSeen = false;
        for (const BusRequest& request : m_bus.Requests()) {
            if (request.code == BUSREQ_SET_FORMAT) {
                EXPECT_EQ(request.subdevice, pair);
                formatSeen = true;
            }
        }
        EXPECT_TRUE(formatSeen);
    }
}

TEST_F(AdapterOnTestChildTest, UnloadingPrintsItsLineAndLeavesNothingBehind)
{
    ASSERT_EQ(StartAdapter(), STATUS_SUCCESS);
    RemoveAdapter();
    sim::ClearDebugOutput();
    sim::UnloadDriver(m_driver);
    m_driver = nullptr;
    ASSERT_FALSE(sim::DebugLines().empty());
    EXPECT_EQ(sim::DebugLines().back().text, "WDM DriverUnload >>>>>>");
    EXPECT_EQ(sim::LiveComObjects(), 0u);
}

} // namespace
} // namespace wdmtest
