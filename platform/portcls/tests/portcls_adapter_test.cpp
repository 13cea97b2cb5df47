#include "pc_fixture.h"

#include <sim/expect_violation.h>

#include <gmock/gmock.h>

#include <cstring>

namespace pctest {
namespace {

using testing::ElementsAre;

using PortClassAdapter = ProbeAdapterTest;

TEST_F(PortClassAdapter, StartRegistersSubdevicesAndTheirPhysicalConnection)
{
    EXPECT_EQ(g_probeLog.startDeviceResult, STATUS_SUCCESS);
    const auto subdevices = sim::AudioSubdevices();
    ASSERT_EQ(subdevices.size(), 2u);
    EXPECT_EQ(subdevices[0].referenceString, L"ProbeWave");
    EXPECT_EQ(subdevices[0].port, "WavePci");
    EXPECT_EQ(subdevices[0].pinCount, 3u);
    EXPECT_EQ(subdevices[1].referenceString, L"ProbeTopo");
    EXPECT_EQ(subdevices[1].port, "Topology");
    const auto connections = sim::AudioPhysicalConnections();
    ASSERT_EQ(connections.size(), 1u);
    EXPECT_EQ(connections[0].from, L"ProbeWave");
    EXPECT_EQ(connections[0].fromPin, 1u);
    EXPECT_EQ(connections[0].to, L"ProbeTopo");
    EXPECT_EQ(connections[0].toPin, 0u);
    EXPECT_EQ(sim::AudioFilter::Open(L"NoSuchFilter"), nullptr);
}

TEST_F(PortClassAdapter, RemovalReleasesEveryObject)
{
    RemoveAdapter();
    EXPECT_TRUE(sim::AudioSubdevices().empty());
    EXPECT_EQ(sim::LiveComObjects(), 0u);
    EXPECT_EQ(g_probeLog.streamsOpen, 0u);
}

TEST_F(PortClassAdapter, RenderPlaysAKnownBufferThroughTheMiniport)
{
    sim::AudioFilter* filter = sim::AudioFilter::Open(L"ProbeWave");
    ASSERT_NE(filter, nullptr);
    KSDATARANGE_AUDIO range = PcmRange(44100, 48000);
    sim::AudioPin* pin = nullptr;
    ASSERT_EQ(filter->OpenPinFor(PROBE_PIN_RENDER, {&range.DataRange}, &pin), STATUS_SUCCESS);
    ASSERT_EQ(pin->Run(), STATUS_SUCCESS);
    std::vector<uint8_t> sound(3 * PAGE_SIZE + 100);
    for (size_t i = 0; i < sound.size(); i++) {
        sound[i] = static_cast<uint8_t>(i * 7);
    }
    const uint32_t id = pin->Render(sound.data(), static_cast<ULONG>(sound.size()));
    EXPECT_NE(id, 0u);
    ASSERT_EQ(g_probeLog.renderedBytes, sound.size());
    EXPECT_EQ(std::memcmp(g_probeLog.rendered, sound.data(), sound.size()), 0);
    const auto done = pin->TakeCompleted();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].id, id);
    EXPECT_FALSE(done[0].cancelled);
    EXPECT_EQ(pin->Position().PlayOffset, sound.size());
    pin->Close();
    filter->Close();
}

} // namespace
} // namespace pctest
