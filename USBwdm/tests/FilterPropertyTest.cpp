// The wave filter's own properties and the topology filters' pins.

#include "WdmRig.h"

#include "USBwdm/TopologyMiniport.h"
#include "USBwdm/WaveMiniport.h"

#include <cstring>

namespace wdmtest {
namespace {

// {D5A47FA8-6D98-11D1-A21A-00A0C9223196}
const GUID kManufacturer = {
    0xd5a47fa8, 0x6d98, 0x11d1, {0xa2, 0x1a, 0x00, 0xa0, 0xc9, 0x22, 0x31, 0x96}};

class FilterPropertyTest : public WdmAudioTest
{
protected:
    void SetUp() override
    {
        WdmAudioTest::SetUp();
        ASSERT_EQ(StartAdapter(), STATUS_SUCCESS);
    }

    sim::PropertyAnswer ComponentId(sim::AudioFilter* filter, void* value, ULONG size)
    {
        return filter->FilterProperty(KSPROPSETID_General, KSPROPERTY_GENERAL_COMPONENTID,
                                      KSPROPERTY_TYPE_GET, value, size);
    }
};

TEST_F(FilterPropertyTest, BothWaveFiltersReportOneComponentIdOfExactlyItsSize)
{
    KSCOMPONENTID ids[2] = {};
    int i = 0;
    for (const wchar_t* name : {L"BRISOVA_Wave1", L"BRISOVA_Wave2"}) {
        sim::AudioFilter* filter = OpenFilter(name);
        ASSERT_NE(filter, nullptr);
        const sim::PropertyAnswer answer = ComponentId(filter, &ids[i], sizeof ids[i]);
        EXPECT_EQ(answer.status, STATUS_SUCCESS);
        EXPECT_EQ(answer.bytes, 72u);
        uint8_t larger[80] = {};
        EXPECT_EQ(ComponentId(filter, larger, sizeof larger).status, STATUS_INVALID_PARAMETER);
        ++i;
    }
    EXPECT_TRUE(IsEqualGUID(ids[0].Manufacturer, kManufacturer));
    EXPECT_EQ(ids[0].Version, 1u);
    EXPECT_EQ(ids[0].Revision, 2u);
    EXPECT_EQ(std::memcmp(&ids[0], &ids[1], sizeof ids[0]), 0);
}

TEST_F(FilterPropertyTest, TheDacTakesTheListedSpeakerMasksOnly)
{
    sim::AudioFilter* filter = OpenFilter(L"BRISOVA_Wave1");
    ASSERT_NE(filter, nullptr);
    KSAUDIO_CHANNEL_CONFIG config{};
    config.ActiveSpeakerPositions = 0x107;
    EXPECT_EQ(filter
                  ->NodeProperty(WAVE_NODE_DAC, KSPROPSETID_Audio, KSPROPERTY_AUDIO_CHANNEL_CONFIG,
                                 KSPROPERTY_TYPE_SET, &config, sizeof config)
                  .status,
              STATUS_SUCCESS);
    config.ActiveSpeakerPositions = 0x7;
    EXPECT_EQ(filter
                  ->NodeProperty(WAVE_NODE_DAC, KSPROPSETID_Audio, KSPROPERTY_AUDIO_CHANNEL_CONFIG,
                                 KSPROPERTY_TYPE_SET, &config, sizeof config)
                  .status,
              STATUS_INVALID_PARAMETER);
}

std::vector<uint8_t> PinAnswer(sim::AudioFilter* filter, ULONG pin, ULONG id)
{
    std::vector<uint8_t> value(256);
    const sim::PropertyAnswer answer =
        filter->PinFactoryProperty(pin, id, value.data(), ULONG(value.size()));
    value.resize(NT_SUCCESS(answer.status) ? answer.bytes : 0);
    return value;
}

// The pairs differ in the line-out category and in the line pins' names.
TEST_F(FilterPropertyTest, TheTopologyFiltersNameTheirConnectorsByPair)
{
    sim::AudioFilter* second = OpenFilter(L"BRISOVA_Mixer2");
    sim::AudioFilter* first = OpenFilter(L"BRISOVA_Mixer1");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    const std::vector<uint8_t> category1 =
        PinAnswer(first, TOPO_PIN_LINE_OUT, KSPROPERTY_PIN_CATEGORY);
    const std::vector<uint8_t> category2 =
        PinAnswer(second, TOPO_PIN_LINE_OUT, KSPROPERTY_PIN_CATEGORY);
    ASSERT_EQ(category1.size(), sizeof(GUID));
    ASSERT_EQ(category2.size(), sizeof(GUID));
    EXPECT_TRUE(IsEqualGUID(*reinterpret_cast<const GUID*>(category1.data()), KSNODETYPE_SPEAKER));
    EXPECT_TRUE(
        IsEqualGUID(*reinterpret_cast<const GUID*>(category2.data()), KSNODETYPE_LINE_CONNECTOR));
    // The port does not answer pin names: the pairs' descriptors name them.
    for (ULONG pin : {TOPO_PIN_LINE_OUT, TOPO_PIN_LINE_IN}) {
        const GUID* name1 = g_TopologyFilterDescriptors[0].Pins[pin].KsPinDescriptor.Name;
        const GUID* name2 = g_TopologyFilterDescriptors[1].Pins[pin].KsPinDescriptor.Name;
        ASSERT_NE(name1, nullptr);
        ASSERT_NE(name2, nullptr);
        EXPECT_FALSE(IsEqualGUID(*name1, *name2));
    }
}

TEST_F(FilterPropertyTest, TheTopologyMiniportLeavesIntersectionsToThePort)
{
    PUNKNOWN unknown = nullptr;
    ASSERT_EQ(CreateTopologyMiniport(&unknown, GUID_NULL, nullptr, NonPagedPool), STATUS_SUCCESS);
    PMINIPORTTOPOLOGY miniport = reinterpret_cast<PMINIPORTTOPOLOGY>(unknown);
    KSDATARANGE_AUDIO range = ClientRange(16, 16, 44100, 48000);
    uint8_t result[128];
    ULONG length = 0;
    for (ULONG pin = 0; pin < 4; ++pin) {
        EXPECT_EQ(miniport->DataRangeIntersection(pin, &range.DataRange, &range.DataRange,
                                                  sizeof result, result, &length),
                  STATUS_NOT_IMPLEMENTED);
    }
    unknown->Release();
}

} // namespace
} // namespace wdmtest
