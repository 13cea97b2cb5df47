// The wave filter of both pairs: two streaming pins, two bridge pins, a DAC
// and an ADC node; and its property handlers.

#include "USBwdm/WaveMiniport.h"

namespace {

// {185FEDFF-9905-11D1-95A9-00C04FB925D3}
const GUID g_RenderPinName = {
    0x185fedff, 0x9905, 0x11d1, {0x95, 0xa9, 0x00, 0xc0, 0x4f, 0xb9, 0x25, 0xd3}};
// {185FEDFA-9905-11D1-95A9-00C04FB925D3}
const GUID g_CapturePinName = {
    0x185fedfa, 0x9905, 0x11d1, {0x95, 0xa9, 0x00, 0xc0, 0x4f, 0xb9, 0x25, 0xd3}};

// The component id, the same for both wave filters.
const KSCOMPONENTID g_ComponentId = {
    {0xd5a47fa8, 0x6d98, 0x11d1, {0xa2, 0x1a, 0x00, 0xa0, 0xc9, 0x22, 0x31, 0x96}},
    {0xe64f2b7f, 0xa073, 0x4b3d, {0x9f, 0x1b, 0x51, 0x49, 0x98, 0x69, 0xa4, 0x01}},
    {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}},
    {0xb9a541a2, 0xf146, 0x4678, {0x9e, 0xda, 0x23, 0x2e, 0x07, 0x89, 0x6e, 0x70}},
    1,
    2,
};

// The bounds that g_PcmRange advertises for both streaming pins. A data range can't express gaps,
// so a value between the bounds, such as 50000 Hz, isn't thereby supported: NewStream checks the
// actual format.
constexpr ULONG WAVE_PCM_MAX_CHANNELS = 4;
constexpr ULONG WAVE_PCM_MIN_BITS = 16;
constexpr ULONG WAVE_PCM_MAX_BITS = 32;
constexpr ULONG WAVE_PCM_MIN_RATE = 44100;
constexpr ULONG WAVE_PCM_MAX_RATE = 96000;

// KSDATARANGE_AUDIO starts with a KSDATARANGE, which permits the cast in g_PcmRanges. The size
// field has to cover the whole structure, since it tells a reader that the audio limits follow.
KSDATARANGE_AUDIO g_PcmRange = {
    {{sizeof(KSDATARANGE_AUDIO),
      0,
      0,
      0,
      {STATICGUIDOF(KSDATAFORMAT_TYPE_AUDIO)},
      {STATICGUIDOF(KSDATAFORMAT_SUBTYPE_PCM)},
      {STATICGUIDOF(KSDATAFORMAT_SPECIFIER_WAVEFORMATEX)}}},
    WAVE_PCM_MAX_CHANNELS,
    WAVE_PCM_MIN_BITS,
    WAVE_PCM_MAX_BITS,
    WAVE_PCM_MIN_RATE,
    WAVE_PCM_MAX_RATE,
};

KSDATARANGE g_AnalogRange = {{sizeof(KSDATARANGE),
                              0,
                              0,
                              0,
                              {STATICGUIDOF(KSDATAFORMAT_TYPE_AUDIO)},
                              {STATICGUIDOF(KSDATAFORMAT_SUBTYPE_ANALOG)},
                              {STATICGUIDOF(KSDATAFORMAT_SPECIFIER_NONE)}}};

PKSDATARANGE g_PcmRanges[] = {reinterpret_cast<PKSDATARANGE>(&g_PcmRange)};
PKSDATARANGE g_AnalogRanges[] = {&g_AnalogRange};

// Pins: interfaces and mediums are the defaults; one data range each.
#define WAVE_PIN(ranges, flow, communication, name)                                                \
    {                                                                                              \
        0, nullptr, 0, nullptr, 1, ranges, flow, communication, &KSCATEGORY_AUDIO, name, {}        \
    }

// The index is the pin number, so the order must follow the WAVE_PIN constants. The leading 1, 1,
// 0 allow one open instance and require none, which fits the single m_streams slot per pin; the
// bridge pins have 0 and can't be opened.
const PCPIN_DESCRIPTOR g_WavePins[] = {
    {1, 1, 0, nullptr,
     WAVE_PIN(g_PcmRanges, KSPIN_DATAFLOW_IN, KSPIN_COMMUNICATION_SINK, &g_RenderPinName)},
    {0, 0, 0, nullptr,
     WAVE_PIN(g_AnalogRanges, KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_NONE, nullptr)},
    {1, 1, 0, nullptr,
     WAVE_PIN(g_PcmRanges, KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_SINK, &g_CapturePinName)},
    {0, 0, 0, nullptr,
     WAVE_PIN(g_AnalogRanges, KSPIN_DATAFLOW_IN, KSPIN_COMMUNICATION_NONE, nullptr)},
};

#undef WAVE_PIN

const PCPROPERTY_ITEM g_DacProperties[] = {
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_CHANNEL_CONFIG, PCPROPERTY_ITEM_FLAG_SET,
     PropertyHandler_ChannelConfig},
};
DEFINE_PCAUTOMATION_TABLE_PROP(g_DacAutomation, g_DacProperties);

// The index is the node number that g_WaveConnections uses: DAC 0, ADC 1.
const PCNODE_DESCRIPTOR g_WaveNodes[] = {
    {0, &g_DacAutomation, &KSNODETYPE_DAC, nullptr},
    {0, nullptr, &KSNODETYPE_ADC, nullptr},
};

// On a node, pin 1 is the input and pin 0 the output. Render runs from the client's pin through
// the DAC to its bridge, capture from its bridge through the ADC to the client's pin.
const PCCONNECTION_DESCRIPTOR g_WaveConnections[] = {
    {PCFILTER_NODE, WAVE_PIN_RENDER, WAVE_NODE_DAC, 1},
    {WAVE_NODE_DAC, 0, PCFILTER_NODE, WAVE_PIN_RENDER_BRIDGE},
    {PCFILTER_NODE, WAVE_PIN_CAPTURE_BRIDGE, WAVE_NODE_ADC, 1},
    {WAVE_NODE_ADC, 0, PCFILTER_NODE, WAVE_PIN_CAPTURE},
};

const PCPROPERTY_ITEM g_FilterProperties[] = {
    {&KSPROPSETID_General, KSPROPERTY_GENERAL_COMPONENTID,
     PCPROPERTY_ITEM_FLAG_GET | PCPROPERTY_ITEM_FLAG_BASICSUPPORT, PropertyHandler_General},
};
DEFINE_PCAUTOMATION_TABLE_PROP(g_FilterAutomation, g_FilterProperties);

struct SpeakerMask
{
    ULONG mask;
    uint16_t channels;
};

// Each count is the number of bits set in the mask: 0x70F has 4 in the low byte and 3 above, so 7.
// The search is for an exact mask, so a new layout needs its own row.
const SpeakerMask g_SpeakerMasks[] = {
    {0xFF, 8}, {0x63F, 8}, {0x70F, 7}, {0x3F, 6}, {0x60F, 6}, {0x33, 4}, {0x107, 4}, {0x3, 2},
};

CWaveMiniport* MiniportOf(PPCPROPERTY_REQUEST request)
{
    // The request's target is the miniport's IMiniportWavePci pointer. Going through that type
    // first lets static_cast adjust for the position of the base within CWaveMiniport.
    return static_cast<CWaveMiniport*>(reinterpret_cast<PMINIPORTWAVEPCI>(request->MajorTarget));
}

} // namespace

// Both pairs' miniports return this one descriptor from GetDescription, so nothing in it may
// depend on the pair.
PCFILTER_DESCRIPTOR g_WaveFilterDescriptor = {
    0,
    &g_FilterAutomation,
    sizeof(PCPIN_DESCRIPTOR),
    SIZEOF_ARRAY(g_WavePins),
    g_WavePins,
    sizeof(PCNODE_DESCRIPTOR),
    SIZEOF_ARRAY(g_WaveNodes),
    g_WaveNodes,
    SIZEOF_ARRAY(g_WaveConnections),
    g_WaveConnections,
    0,
    nullptr,
};

NTSTATUS PropertyHandler_General(PPCPROPERTY_REQUEST request)
{
    if (request->PropertyItem->Id == KSPROPERTY_GENERAL_COMPONENTID) {
        return PropertyHandler_ComponentId(request);
    }
    return STATUS_INVALID_DEVICE_REQUEST;
}

NTSTATUS PropertyHandler_ComponentId(PPCPROPERTY_REQUEST request)
{
    // Basic support comes before the size check because its reply is a ULONG or a description, not
    // a KSCOMPONENTID, and ValidatePropertySize would turn those sizes down.
    if ((request->Verb & KSPROPERTY_TYPE_BASICSUPPORT) != 0) {
        return PropertyBasicSupport(request, KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_BASICSUPPORT,
                                    WAVE_NO_PROPERTY_TYPE);
    }
    NTSTATUS status = ValidatePropertySize(request, sizeof(KSCOMPONENTID), 0);
    if (status != STATUS_SUCCESS) {
        return STATUS_INVALID_PARAMETER;
    }
    if ((request->Verb & KSPROPERTY_TYPE_GET) != 0) {
        RtlCopyMemory(request->Value, &g_ComponentId, sizeof(g_ComponentId));
        request->ValueSize = sizeof(KSCOMPONENTID);
        return STATUS_SUCCESS;
    }
    return status;
}

// The buffer size selects the reply. A buffer of 40 bytes gets the full description if a property
// type is given, one of 4 to 39 bytes gets the access flags alone, and size 0 is a query for the
// size needed. With WAVE_NO_PROPERTY_TYPE even a large buffer gets only the flags.
NTSTATUS PropertyBasicSupport(PPCPROPERTY_REQUEST request, ULONG accessFlags, ULONG propertyType)
{
    if (request->ValueSize >= sizeof(KSPROPERTY_DESCRIPTION) &&
        propertyType != WAVE_NO_PROPERTY_TYPE && request->Value != nullptr) {
        KSPROPERTY_DESCRIPTION* description = static_cast<KSPROPERTY_DESCRIPTION*>(request->Value);
        description->AccessFlags = accessFlags;
        description->DescriptionSize = sizeof(KSPROPERTY_DESCRIPTION);
        description->PropTypeSet.Set = KSPROPTYPESETID_General;
        description->PropTypeSet.Id = propertyType;
        description->PropTypeSet.Flags = 0;
        description->MembersListCount = 0;
        description->Reserved = 0;
        request->ValueSize = sizeof(KSPROPERTY_DESCRIPTION);
        return STATUS_SUCCESS;
    }
    if (request->ValueSize >= sizeof(ULONG) && request->Value != nullptr) {
        *static_cast<PULONG>(request->Value) = accessFlags;
        request->ValueSize = sizeof(ULONG);
        return STATUS_SUCCESS;
    }
    if (request->ValueSize == 0) {
        request->ValueSize = sizeof(KSPROPERTY_DESCRIPTION);
        return STATUS_BUFFER_OVERFLOW;
    }
    // Left are sizes of 1 to 3 bytes and a null value pointer with a size.
    request->ValueSize = 0;
    return STATUS_BUFFER_TOO_SMALL;
}

// Succeeds only on an exact size with a value pointer. For a 72-byte KSCOMPONENTID, size 0 returns
// STATUS_BUFFER_OVERFLOW with 72 filled in, 40 returns STATUS_BUFFER_TOO_SMALL, and 80 returns
// STATUS_UNSUCCESSFUL. The last two set ValueSize to 0, so that no data is reported.
NTSTATUS ValidatePropertySize(PPCPROPERTY_REQUEST request, ULONG valueSize, ULONG instanceSize)
{
    if (request == nullptr || valueSize == 0) {
        return STATUS_INVALID_PARAMETER;
    }
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    if (request->ValueSize == 0) {
        request->ValueSize = valueSize;
        return STATUS_BUFFER_OVERFLOW;
    }
    if (request->ValueSize < valueSize || request->InstanceSize < instanceSize) {
        status = STATUS_BUFFER_TOO_SMALL;
    } else if (request->ValueSize == valueSize && request->Value != nullptr) {
        return STATUS_SUCCESS;
    }
    request->ValueSize = 0;
    return status;
}

NTSTATUS PropertyHandler_ChannelConfig(PPCPROPERTY_REQUEST request)
{
    // A ULONG's size is enough, as KSAUDIO_CHANNEL_CONFIG holds just the speaker mask.
    if ((request->Verb & KSPROPERTY_TYPE_SET) == 0 || request->ValueSize < sizeof(ULONG) ||
        request->Value == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    const ULONG mask =
        static_cast<const KSAUDIO_CHANNEL_CONFIG*>(request->Value)->ActiveSpeakerPositions;
    for (const SpeakerMask& known : g_SpeakerMasks) {
        if (known.mask == mask) {
            CWaveMiniport* miniport = MiniportOf(request);
            // Mask and count are stored only after a match, so a refused mask leaves the earlier
            // pair in place.
            miniport->m_speakerMask = mask;
            miniport->m_speakerChannels = known.channels;
            return STATUS_SUCCESS;
        }
    }
    return STATUS_INVALID_PARAMETER;
}
