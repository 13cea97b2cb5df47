// Finding the control interfaces: which are kept, in what order they are
// numbered, what is closed, and how the search ends. Built into both the
// wide and the narrow test program, so both builds find the same.
#include "devaccess/DrvControl.h"

#include "devaccess/tests/ClientProcess.h"
#include "devaccess/tests/ControlDriverSide.h"
#include "devaccess/tests/PeerInterfaces.h"

#include "shared/DrvControlGuid.h"

#include <sim/setupapi.h>

#include <gtest/gtest.h>

#include "case_name.h"

#include <vector>

namespace devtest {
namespace {

constexpr uint32_t kPeerLatencyBase = 7000;

class Enumeration : public testing::Test
{
protected:
    void SetUp() override { InstallPeerDriver(); }

    void TearDown() override
    {
        m_client.Run([&] { m_control.CloseAll(); });
        m_client.Exit();
        if (RealDevicePlugged()) {
            UnplugRealDevice();
        }
        UnplugPeers();
    }

    // A peer that answers `minor` and tells itself apart by its latency.
    int Peer(uint32_t minor = 0)
    {
        PeerSpec spec;
        spec.minor = minor;
        spec.latency = kPeerLatencyBase + static_cast<uint32_t>(m_peers);
        ++m_peers;
        return PlugInPeer(spec);
    }

    int32_t Open()
    {
        return m_client.Run([&] { return m_control.Open(); });
    }

    // Whom device k reaches: the buffer size it answers.
    uint32_t LatencyOfDevice(int32_t device)
    {
        return m_client.Run([&] {
            m_control.Select(device);
            return m_control.GetLatency();
        });
    }

    CClientProcess m_client{"panel"};
    CDrvControl m_control;
    int m_peers = 0;
};

TEST_F(Enumeration, DeviceZeroIsTheInterfaceFoundLastAndAWrongVersionIsClosed)
{
    const int first = Peer();
    const int wrongVersion = Peer(1);
    PlugInRealDevice();
    ASSERT_EQ(Open(), 2);
    EXPECT_EQ(LatencyOfDevice(0), Latency());
    EXPECT_EQ(LatencyOfDevice(1), kPeerLatencyBase + first);
    EXPECT_EQ(LatencyOfDevice(5), Latency()); // past the last: device 0
    EXPECT_EQ(PeerHandles(wrongVersion), 0);
    EXPECT_EQ(PeerRequests(wrongVersion), 1u); // its identify, nothing more
    EXPECT_EQ(PeerHandles(first), 1);
    EXPECT_EQ(RealDeviceHandles(), 1);
}

TEST_F(Enumeration, TheRealDeviceFoundFirstIsTheLastDevice)
{
    PlugInRealDevice();
    Peer(1);
    const int last = Peer();
    ASSERT_EQ(Open(), 2);
    EXPECT_EQ(LatencyOfDevice(0), kPeerLatencyBase + last);
    EXPECT_EQ(LatencyOfDevice(1), Latency());
    EXPECT_EQ(m_client.Run([&] { return m_control.SelectedDevice(); }), 1);
}

struct PassedOverCase
{
    const char* name;
    PeerAnswer answer;
    uint32_t requests; // control requests the peer saw
};
Q57_PRINT_CASE_AS_NAME(PassedOverCase)

class PassedOver : public Enumeration, public testing::WithParamInterface<PassedOverCase>
{
};

TEST_P(PassedOver, InterfaceIsNotHeldAndTheSearchGoesOn)
{
    const PassedOverCase& c = GetParam();
    PeerSpec spec;
    spec.answer = c.answer;
    const int peer = PlugInPeer(spec);
    PlugInRealDevice();
    EXPECT_EQ(Open(), 1);
    EXPECT_EQ(PeerHandles(peer), 0);
    EXPECT_EQ(PeerRequests(peer), c.requests);
    EXPECT_EQ(LatencyOfDevice(0), Latency());
}

INSTANTIATE_TEST_SUITE_P(Cases, PassedOver,
                         testing::Values(PassedOverCase{"identify_fails", PeerAnswer::FailIdentify,
                                                        1},
                                         PassedOverCase{"open_fails", PeerAnswer::FailOpen, 0}),
                         sim::CaseName());

TEST_F(Enumeration, NoInterfaceAtAllOpensNothing)
{
    EXPECT_EQ(Open(), 0);
    PlugInRealDevice();
    UnplugRealDevice(); // disabled again: a present set no longer holds it
    EXPECT_EQ(Open(), 0);
}

TEST_F(Enumeration, ASecondOpenWhileHoldingOpensNothing)
{
    PlugInRealDevice();
    ASSERT_EQ(Open(), 1);
    const int arrived = Peer();
    EXPECT_EQ(Open(), 1);
    EXPECT_EQ(PeerHandles(arrived), 0);
    EXPECT_EQ(PeerRequests(arrived), 0u);
    // Found only after the list is released.
    m_client.Run([&] { m_control.CloseAll(); });
    EXPECT_EQ(Open(), 2);
    EXPECT_EQ(LatencyOfDevice(0), kPeerLatencyBase + arrived);
}

TEST_F(Enumeration, ASearchAgainClosesWhatWasHeldBeforeItStarts)
{
    PlugInRealDevice();
    ASSERT_EQ(Open(), 1);
    EXPECT_EQ(m_client.Run([&] {
        return m_control.Enumerate(GUID_DEVINTERFACE_DRVCONTROL, DRV_INTERFACE_VERSION_MAJOR,
                                   DRV_INTERFACE_VERSION_MINOR);
    }),
              1);
    EXPECT_EQ(RealDeviceHandles(), 1);
}

TEST_F(Enumeration, ANinthInterfaceThatIdentifiesIsClosedNotStored)
{
    PlugInRealDevice();
    std::vector<int> peers;
    for (int i = 0; i < DRV_CONTROL_MAX_INTERFACES; ++i) {
        peers.push_back(Peer());
    }
    ASSERT_EQ(Open(), DRV_CONTROL_MAX_INTERFACES);
    EXPECT_EQ(RealDeviceHandles(), 1);
    for (int i = 0; i + 1 < DRV_CONTROL_MAX_INTERFACES; ++i) {
        EXPECT_EQ(PeerHandles(peers[i]), 1) << "peer " << i;
    }
    EXPECT_EQ(PeerHandles(peers.back()), 0);
    // Device 0 is the last interface stored.
    EXPECT_EQ(LatencyOfDevice(0), kPeerLatencyBase + peers[DRV_CONTROL_MAX_INTERFACES - 2]);
}

TEST_F(Enumeration, ADetailThatCannotBeHadEndsTheSearchWithWhatIsHeld)
{
    PlugInRealDevice();
    const int peer = Peer();
    // Each interface's detail is a size query and a fetch: the fourth call
    // is the second interface's fetch.
    sim::FailSetupCall(sim::SetupCall::GetDeviceInterfaceDetail, 4, ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(Open(), 1);
    EXPECT_EQ(PeerHandles(peer), 0);
    EXPECT_EQ(LatencyOfDevice(0), Latency());
}

TEST_F(Enumeration, NoDeviceInformationSetMeansNoDevice)
{
    PlugInRealDevice();
    sim::FailSetupCall(sim::SetupCall::GetClassDevs, 1, ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(Open(), 0);
    EXPECT_EQ(RealDeviceHandles(), 0);
    EXPECT_EQ(sim::LiveDeviceInfoSets(), 0u);
}

TEST_F(Enumeration, CloseAllClosesEveryHandleAndEmptiesTheObject)
{
    PlugInRealDevice();
    const int peer = Peer();
    ASSERT_EQ(Open(), 2);
    m_client.Run([&] { m_control.CloseAll(); });
    EXPECT_EQ(RealDeviceHandles(), 0);
    EXPECT_EQ(PeerHandles(peer), 0);
    EXPECT_EQ(m_client.Run([&] { return m_control.SelectedDevice(); }), -1);
    // An empty object closes nothing and stays usable.
    m_client.Run([&] { m_control.CloseAll(); });
    EXPECT_EQ(Open(), 2);
}

} // namespace
} // namespace devtest
