// The topology filters of the two pairs: four pins, no nodes, a wave-out to
// line-out and a line-in to wave-in connection; the pairs differ in the
// category of their line-out pin and in the names of their line pins.

#include "USBwdm/TopologyMiniport.h"

namespace {

// {3A7A5598-963D-44C1-8E22-B6D9D48A099B}
const GUID g_FirstPairName = {
    0x3a7a5598, 0x963d, 0x44c1, {0x8e, 0x22, 0xb6, 0xd9, 0xd4, 0x8a, 0x09, 0x9b}};
// {89ABE8B2-9C6B-4D56-92AC-C7C7B7308698}
const GUID g_SecondPairName = {
    0x89abe8b2, 0x9c6b, 0x4d56, {0x92, 0xac, 0xc7, 0xc7, 0xb7, 0x30, 0x86, 0x98}};

// An analog range has no rate, channel count or bit depth, so the plain KSDATARANGE is enough, and
// its size field says that nothing follows it.
KSDATARANGE g_AnalogRange = {{sizeof(KSDATARANGE),
                              0,
                              0,
                              0,
                              {STATICGUIDOF(KSDATAFORMAT_TYPE_AUDIO)},
                              {STATICGUIDOF(KSDATAFORMAT_SUBTYPE_ANALOG)},
                              {STATICGUIDOF(KSDATAFORMAT_SPECIFIER_NONE)}}};

PKSDATARANGE g_AnalogRanges[] = {&g_AnalogRange};

// All counts are zero, so the filter has no properties, methods or events to dispatch.
const PCAUTOMATION_TABLE g_NoAutomation = {0, 0, nullptr, 0, 0, nullptr, 0, 0, nullptr, 0};

// The leading zeros are the instance limits. With a maximum of 0 and no communication the pin
// can't be opened; it only describes a connector.
#define TOPO_PIN(flow, category, name)                                                             \
    {                                                                                              \
        0, 0, 0, nullptr,                                                                          \
        {                                                                                          \
            0, nullptr, 0, nullptr, 1, g_AnalogRanges, flow, KSPIN_COMMUNICATION_NONE, category,   \
                name,                                                                              \
            {                                                                                      \
            }                                                                                      \
        }                                                                                          \
    }

// The index in this array is the pin number, so the order must follow TOPO_PIN_WAVE_OUT (0) to
// TOPO_PIN_WAVE_IN (3). The flow is seen from the filter: the wave-out pin takes data in.
const PCPIN_DESCRIPTOR g_FirstPairPins[] = {
    TOPO_PIN(KSPIN_DATAFLOW_IN, &KSNODETYPE_LEGACY_AUDIO_CONNECTOR, nullptr),
    TOPO_PIN(KSPIN_DATAFLOW_OUT, &KSNODETYPE_SPEAKER, &g_FirstPairName),
    TOPO_PIN(KSPIN_DATAFLOW_IN, &KSNODETYPE_LINE_CONNECTOR, &g_FirstPairName),
    TOPO_PIN(KSPIN_DATAFLOW_OUT, &KSNODETYPE_LINE_CONNECTOR, nullptr),
};

// The order and the flows have to match the first pair's, because both filters share
// g_TopologyConnections.
const PCPIN_DESCRIPTOR g_SecondPairPins[] = {
    TOPO_PIN(KSPIN_DATAFLOW_IN, &KSNODETYPE_LEGACY_AUDIO_CONNECTOR, nullptr),
    TOPO_PIN(KSPIN_DATAFLOW_OUT, &KSNODETYPE_LINE_CONNECTOR, &g_SecondPairName),
    TOPO_PIN(KSPIN_DATAFLOW_IN, &KSNODETYPE_LINE_CONNECTOR, &g_SecondPairName),
    TOPO_PIN(KSPIN_DATAFLOW_OUT, &KSNODETYPE_LINE_CONNECTOR, nullptr),
};

#undef TOPO_PIN

// Each row runs from a source to a sink. PCFILTER_NODE stands for the filter itself, so a row
// starts at an IN pin and ends at an OUT pin, here 0 to 1 and 2 to 3.
const PCCONNECTION_DESCRIPTOR g_TopologyConnections[] = {
    {PCFILTER_NODE, TOPO_PIN_WAVE_OUT, PCFILTER_NODE, TOPO_PIN_LINE_OUT},
    {PCFILTER_NODE, TOPO_PIN_LINE_IN, PCFILTER_NODE, TOPO_PIN_WAVE_IN},
};

} // namespace

// Pass the pin array by name: SIZEOF_ARRAY takes the count from its type, which a pointer would
// lose.
#define TOPO_FILTER(pins)                                                                          \
    {                                                                                              \
        0, &g_NoAutomation, sizeof(PCPIN_DESCRIPTOR), SIZEOF_ARRAY(pins), pins,                    \
            sizeof(PCNODE_DESCRIPTOR), 0, nullptr, SIZEOF_ARRAY(g_TopologyConnections),            \
            g_TopologyConnections, 0, nullptr                                                      \
    }

// CTopologyMiniport::GetDescription indexes this by SubdeviceIndex, so the first pair has to stay
// at 0.
PCFILTER_DESCRIPTOR g_TopologyFilterDescriptors[TOPO_PAIRS] = {
    TOPO_FILTER(g_FirstPairPins),
    TOPO_FILTER(g_SecondPairPins),
};

#undef TOPO_FILTER
