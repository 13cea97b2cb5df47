/*
 * Answers kernel streaming property requests to a filter, its nodes and its pins. DispatchProperty
 * checks the request and routes it by topology flag, pin and property set. Pin factory questions
 * and a pin's state, format, framing and position are answered here; other requests go to the
 * handler found in the automation table of the node, pin or filter. Data intersection walks the
 * client's and the pin's ranges and asks the miniport before using a default. Values built here
 * leave through Answer, so a zero value size asks for the length.
 */
#include "ks_properties.h"

#include <algorithm>
#include <cstring>

namespace pc {

namespace {

// The operation bits of Flags; masking with them removes modifiers such as the topology flag.
constexpr ULONG kVerbs = KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_BASICSUPPORT;

bool Wild(const GUID& guid)
{
    return IsEqualGUID(guid, GUID_NULL);
}

// GUID_NULL on either side matches anything.
bool Matches(const GUID& a, const GUID& b)
{
    return Wild(a) || Wild(b) || IsEqualGUID(a, b);
}

// Compares the three GUIDs only. Sample rates and widths are left to the intersection itself.
bool RangesMatch(const KSDATARANGE& a, const KSDATARANGE& b)
{
    return Matches(a.MajorFormat, b.MajorFormat) && Matches(a.SubFormat, b.SubFormat) &&
           Matches(a.Specifier, b.Specifier);
}

// The answer of a fixed-size value: a size query, a short buffer, or the copy.
NTSTATUS Answer(const void* data, ULONG size, void* value, ULONG* valueSize)
{
    // The length comes back with STATUS_BUFFER_OVERFLOW, which NT_SUCCESS does not count as
    // success, so callers have to test for it by name.
    if (*valueSize == 0) {
        *valueSize = size;
        return STATUS_BUFFER_OVERFLOW;
    }
    if (*valueSize < size) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    std::memcpy(value, data, size);
    *valueSize = size;
    return STATUS_SUCCESS;
}

// KS's own basic support for an item: the access flags it has.
NTSTATUS BasicSupport(ULONG flags, void* value, ULONG* valueSize)
{
    const ULONG access = flags & (KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET);
    return Answer(&access, sizeof access, value, valueSize);
}

// Audio ranges meet at the largest values both allow; other ranges give the
// port's own range as the format.
NTSTATUS DefaultIntersection(const KSDATARANGE& client, const KSDATARANGE& own, void* value,
                             ULONG* valueSize)
{
    // Both sizes are checked before either range is read as a KSDATARANGE_AUDIO, whose extra
    // fields lie past the plain header.
    const bool audio = IsEqualGUID(own.Specifier, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX) &&
                       own.FormatSize >= sizeof(KSDATARANGE_AUDIO) &&
                       client.FormatSize >= sizeof(KSDATARANGE_AUDIO);
    if (!audio) {
        // Only the common header is returned, so FormatSize is cut to match it.
        KSDATAFORMAT format = own;
        format.FormatSize = sizeof(KSDATAFORMAT);
        return Answer(&format, sizeof format, value, valueSize);
    }
    const auto& a = reinterpret_cast<const KSDATARANGE_AUDIO&>(client);
    const auto& b = reinterpret_cast<const KSDATARANGE_AUDIO&>(own);
    // The limits are inclusive. A client range of 8000 to 22050 Hz and a pin range of 44100 to
    // 48000 Hz do not meet, since 22050 is below 44100. Channels have only a maximum, so there is
    // nothing to compare here.
    if (a.MaximumSampleFrequency < b.MinimumSampleFrequency ||
        b.MaximumSampleFrequency < a.MinimumSampleFrequency ||
        a.MaximumBitsPerSample < b.MinimumBitsPerSample ||
        b.MaximumBitsPerSample < a.MinimumBitsPerSample) {
        return STATUS_NO_MATCH;
    }
    KSDATAFORMAT_WAVEFORMATEX format{};
    format.DataFormat = own;
    format.DataFormat.FormatSize = sizeof format;
    // A wildcard in the pin's range would leave the format undetermined, so the client's subformat
    // fills it.
    format.DataFormat.SubFormat = Wild(own.SubFormat) ? client.SubFormat : own.SubFormat;
    WAVEFORMATEX& wave = format.WaveFormatEx;
    wave.wFormatTag = WAVE_FORMAT_PCM;
    wave.nChannels = static_cast<WORD>(std::min(a.MaximumChannels, b.MaximumChannels));
    wave.wBitsPerSample =
        static_cast<WORD>(std::min(a.MaximumBitsPerSample, b.MaximumBitsPerSample));
    wave.nSamplesPerSec = std::min(a.MaximumSampleFrequency, b.MaximumSampleFrequency);
    // With 2 channels, 16 bits and 48000 Hz, a block is 2 * 16 / 8 = 4 bytes and a second is
    // 192000 bytes.
    wave.nBlockAlign = static_cast<WORD>(wave.nChannels * wave.wBitsPerSample / 8);
    wave.nAvgBytesPerSec = wave.nSamplesPerSec * wave.nBlockAlign;
    format.DataFormat.SampleSize = wave.nBlockAlign;
    return Answer(&format, sizeof format, value, valueSize);
}

// The client's ranges in order, each against the pin's ranges in order: the
// miniport is asked once per pair that matches, and the port's default
// answers where the miniport says STATUS_NOT_IMPLEMENTED. The first format
// (or size) found is the answer.
NTSTATUS Intersect(CPortBase& port, ULONG pinId, const KSMULTIPLE_ITEM* ranges, ULONG rangesSize,
                   void* value, ULONG* valueSize)
{
    // Not null here, because PinFactoryProperty has checked the pin id against PinCount.
    const PCPIN_DESCRIPTOR* pin = port.Pin(pinId);
    if (rangesSize < sizeof(KSMULTIPLE_ITEM) || ranges->Size > rangesSize) {
        return STATUS_INVALID_PARAMETER;
    }
    const UCHAR* next = reinterpret_cast<const UCHAR*>(ranges + 1);
    // The list's own Size sets the end, so request bytes after it are ignored.
    const UCHAR* end = reinterpret_cast<const UCHAR*>(ranges) + ranges->Size;
    for (ULONG i = 0; i < ranges->Count; i++) {
        const auto* client = reinterpret_cast<const KSDATARANGE*>(next);
        // The order matters: the fixed part must fit before FormatSize may be read, and FormatSize
        // must be known before the whole range is tested.
        if (next + sizeof(KSDATARANGE) > end || client->FormatSize < sizeof(KSDATARANGE) ||
            next + client->FormatSize > end) {
            return STATUS_INVALID_PARAMETER;
        }
        for (ULONG r = 0; r < pin->KsPinDescriptor.DataRangesCount; r++) {
            PKSDATARANGE own = pin->KsPinDescriptor.DataRanges[r];
            if (!RangesMatch(*client, *own)) {
                continue;
            }
            ULONG length = 0;
            // The miniport gets the capacity as it came in, so 0 reaches it as a size query, and
            // it reports the needed or written length.
            NTSTATUS status = port.Miniport()->DataRangeIntersection(
                pinId, const_cast<PKSDATARANGE>(client), own, *valueSize, value, &length);
            if (status == STATUS_NOT_IMPLEMENTED) {
                status = DefaultIntersection(*client, *own, value, valueSize);
            } else if (NT_SUCCESS(status) || status == STATUS_BUFFER_OVERFLOW) {
                *valueSize = length;
            }
            // Only STATUS_NO_MATCH moves on to the next pair. Other results, errors included, end
            // the search.
            if (status != STATUS_NO_MATCH) {
                return status;
            }
        }
        // Ranges are padded to 8 bytes: one of 84 bytes is followed by the next at offset 88.
        next += (client->FormatSize + 7) & ~7u;
    }
    return STATUS_NO_MATCH;
}

// KSPROPSETID_Pin on the filter, get only.
NTSTATUS PinFactoryProperty(FilterInstance& filter, ULONG id, const KSP_PIN* request,
                            ULONG requestSize, void* value, ULONG* valueSize)
{
    CPortBase& port = *filter.port;
    const ULONG pinCount = port.Descriptor()->PinCount;
    // The pin count concerns no particular pin, so it is answered before the request must hold a
    // KSP_PIN.
    if (id == KSPROPERTY_PIN_CTYPES) {
        return Answer(&pinCount, sizeof pinCount, value, valueSize);
    }
    if (requestSize < sizeof(KSP_PIN) || request->PinId >= pinCount) {
        return STATUS_INVALID_PARAMETER;
    }
    const PCPIN_DESCRIPTOR& pin = *port.Pin(request->PinId);
    const KSPIN_DESCRIPTOR& ks = pin.KsPinDescriptor;
    switch (id) {
    case KSPROPERTY_PIN_DATAFLOW: return Answer(&ks.DataFlow, sizeof ks.DataFlow, value, valueSize);
    case KSPROPERTY_PIN_COMMUNICATION:
        return Answer(&ks.Communication, sizeof ks.Communication, value, valueSize);
    case KSPROPERTY_PIN_CATEGORY:
        if (ks.Category == nullptr) {
            return STATUS_NOT_FOUND;
        }
        return Answer(ks.Category, sizeof(GUID), value, valueSize);
    // Possible and current instances for this filter alone; the global variant below counts the
    // pins open on the port through all filters.
    case KSPROPERTY_PIN_CINSTANCES: {
        KSPIN_CINSTANCES count{pin.MaxFilterInstanceCount, filter.openPins[request->PinId]};
        return Answer(&count, sizeof count, value, valueSize);
    }
    case KSPROPERTY_PIN_GLOBALCINSTANCES: {
        KSPIN_CINSTANCES count{pin.MaxGlobalInstanceCount, port.m_openPins[request->PinId]};
        return Answer(&count, sizeof count, value, valueSize);
    }
    case KSPROPERTY_PIN_NECESSARYINSTANCES:
        return Answer(&pin.MinFilterInstanceCount, sizeof(ULONG), value, valueSize);
    case KSPROPERTY_PIN_DATARANGES: {
        // Builds the header and the padded ranges in one block. One 84-byte range gives 8 + 84 =
        // 92 bytes, rounded up to 96, and Size says 96.
        std::vector<UCHAR> list(sizeof(KSMULTIPLE_ITEM));
        for (ULONG r = 0; r < ks.DataRangesCount; r++) {
            const auto* range = reinterpret_cast<const UCHAR*>(ks.DataRanges[r]);
            list.insert(list.end(), range, range + ks.DataRanges[r]->FormatSize);
            list.resize((list.size() + 7) & ~size_t{7});
        }
        // Taken after the loop, since growing the vector may move it.
        auto* header = reinterpret_cast<KSMULTIPLE_ITEM*>(list.data());
        header->Size = static_cast<ULONG>(list.size());
        header->Count = ks.DataRangesCount;
        return Answer(list.data(), header->Size, value, valueSize);
    }
    case KSPROPERTY_PIN_DATAINTERSECTION:
        // The client's range list follows the KSP_PIN directly. The size check above keeps the
        // subtraction from wrapping.
        return Intersect(port, request->PinId,
                         reinterpret_cast<const KSMULTIPLE_ITEM*>(request + 1),
                         requestSize - static_cast<ULONG>(sizeof(KSP_PIN)), value, valueSize);
    default: return STATUS_NOT_FOUND;
    }
}

// What the port answers on a pin itself.
NTSTATUS StreamProperty(CPortStream& stream, const KSPROPERTY& property, void* value,
                        ULONG* valueSize, bool* handled)
{
    *handled = true;
    // handled tells the caller whether the property belongs to the port. It stays true when the
    // answer is an error, so a failed request is not retried on the automation table.
    const ULONG verb = property.Flags & kVerbs;
    if (IsEqualGUID(property.Set, KSPROPSETID_Connection)) {
        switch (property.Id) {
        case KSPROPERTY_CONNECTION_STATE:
            if (verb == KSPROPERTY_TYPE_SET) {
                if (*valueSize < sizeof(KSSTATE)) {
                    return STATUS_BUFFER_TOO_SMALL;
                }
                return stream.SetState(*static_cast<KSSTATE*>(value));
            }
            {
                const KSSTATE state = stream.State();
                return Answer(&state, sizeof state, value, valueSize);
            }
        case KSPROPERTY_CONNECTION_DATAFORMAT:
            if (verb == KSPROPERTY_TYPE_SET) {
                const auto* format = static_cast<const KSDATAFORMAT*>(value);
                // The header must fit before FormatSize is read, and then the whole format must
                // fit in the value.
                if (*valueSize < sizeof(KSDATAFORMAT) || format->FormatSize > *valueSize) {
                    return STATUS_BUFFER_TOO_SMALL;
                }
                return stream.SetFormat(format);
            }
            // A format has no fixed size, so its own FormatSize decides how much is returned.
            return Answer(stream.Format(), stream.Format()->FormatSize, value, valueSize);
        case KSPROPERTY_CONNECTION_ALLOCATORFRAMING: {
            KSALLOCATOR_FRAMING framing{};
            NTSTATUS status = stream.Framing(&framing);
            return NT_SUCCESS(status) ? Answer(&framing, sizeof framing, value, valueSize) : status;
        }
        default: break;
        }
    }
    // Only a get is taken here; setting the position goes on to the pin's automation table.
    if (IsEqualGUID(property.Set, KSPROPSETID_Audio) && property.Id == KSPROPERTY_AUDIO_POSITION &&
        verb == KSPROPERTY_TYPE_GET) {
        KSAUDIO_POSITION position{};
        NTSTATUS status = stream.Position(&position);
        return NT_SUCCESS(status) ? Answer(&position, sizeof position, value, valueSize) : status;
    }
    *handled = false;
    return STATUS_NOT_FOUND;
}

// Returns the first item with the same set and id, or null. A missing table counts as an empty
// one.
const PCPROPERTY_ITEM* FindItem(const PCAUTOMATION_TABLE* table, const KSPROPERTY& property)
{
    if (table == nullptr || table->PropertyItemSize < sizeof(PCPROPERTY_ITEM)) {
        return nullptr;
    }
    const auto* base = reinterpret_cast<const UCHAR*>(table->Properties);
    for (ULONG i = 0; i < table->PropertyCount; i++) {
        const auto* item =
            reinterpret_cast<const PCPROPERTY_ITEM*>(base + i * table->PropertyItemSize);
        if (IsEqualGUID(*item->Set, property.Set) && item->Id == property.Id) {
            return item;
        }
    }
    return nullptr;
}

} // namespace

// True if one of the pin's ranges fits by its GUIDs. Rates, widths and channels are not compared,
// so a match does not mean the miniport will accept the format.
bool FormatMatchesPin(const PCPIN_DESCRIPTOR& pin, const KSDATAFORMAT& format)
{
    for (ULONG r = 0; r < pin.KsPinDescriptor.DataRangesCount; r++) {
        if (RangesMatch(format, *pin.KsPinDescriptor.DataRanges[r])) {
            return true;
        }
    }
    return false;
}

// Entry point for filter and pin requests; pin is null for the filter. On entry valueSize holds
// the capacity of value, and on return the length of the answer where one was given.
NTSTATUS DispatchProperty(FilterInstance& filter, CPortStream* pin, const void* request,
                          ULONG requestSize, void* value, ULONG* valueSize)
{
    if (requestSize < sizeof(KSPROPERTY)) {
        return STATUS_INVALID_PARAMETER;
    }
    const KSPROPERTY& property = *static_cast<const KSPROPERTY*>(request);
    const ULONG verb = property.Flags & kVerbs;
    // Clearing the lowest set bit leaves 0 only if there was a single bit. Get and set together
    // are 3, and 3 & 2 is 2, so the request is refused.
    if (verb == 0 || (verb & (verb - 1)) != 0) {
        return STATUS_INVALID_PARAMETER; // exactly one of get, set, basic support
    }
    CPortBase& port = *filter.port;
    ULONG headerSize = sizeof(KSPROPERTY);
    ULONG node = PCFILTER_NODE;
    const PCAUTOMATION_TABLE* table = nullptr;
    // The topology flag is tested first, so a node request uses the node's table whether it came
    // through a filter or a pin.
    if (property.Flags & KSPROPERTY_TYPE_TOPOLOGY) {
        if (requestSize < sizeof(KSP_NODE)) {
            return STATUS_INVALID_PARAMETER;
        }
        node = static_cast<const KSP_NODE*>(request)->NodeId;
        if (node >= port.Descriptor()->NodeCount) {
            return STATUS_INVALID_PARAMETER;
        }
        const auto* nodes = reinterpret_cast<const UCHAR*>(port.Descriptor()->Nodes);
        // Nodes are stepped by NodeSize, since the driver's descriptors may be longer than
        // PCNODE_DESCRIPTOR.
        table =
            reinterpret_cast<const PCNODE_DESCRIPTOR*>(nodes + node * port.Descriptor()->NodeSize)
                ->AutomationTable;
        // The handler's instance data then starts after the node id instead of after the plain
        // KSPROPERTY.
        headerSize = sizeof(KSP_NODE);
    } else if (pin == nullptr && IsEqualGUID(property.Set, KSPROPSETID_Pin)) {
        if (verb == KSPROPERTY_TYPE_BASICSUPPORT) {
            return BasicSupport(KSPROPERTY_TYPE_GET, value, valueSize);
        }
        if (verb != KSPROPERTY_TYPE_GET) {
            return STATUS_INVALID_DEVICE_REQUEST;
        }
        return PinFactoryProperty(filter, property.Id, static_cast<const KSP_PIN*>(request),
                                  requestSize, value, valueSize);
    } else if (pin != nullptr) {
        bool handled = false;
        if (verb == KSPROPERTY_TYPE_BASICSUPPORT) {
            // Asks as a get with no buffer, just to learn whether the port handles the property.
            // Changing the verb keeps the probe from setting anything.
            KSPROPERTY probe = property;
            probe.Flags = KSPROPERTY_TYPE_GET;
            ULONG none = 0;
            StreamProperty(*pin, probe, nullptr, &none, &handled);
            if (handled) {
                return BasicSupport(KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET, value, valueSize);
            }
        } else {
            NTSTATUS status = StreamProperty(*pin, property, value, valueSize, &handled);
            if (handled) {
                return status;
            }
        }
        // The port did not know the property, so the miniport's table for this pin factory
        // decides.
        table = port.Pin(pin->PinId())->AutomationTable;
    } else {
        table = port.Descriptor()->AutomationTable;
    }

    const PCPROPERTY_ITEM* item = FindItem(table, property);
    if (item == nullptr) {
        return STATUS_NOT_FOUND;
    }
    // An item that does not list basic support still gets an answer, made from its access flags:
    // get and set together return 3. Other verbs missing from the item are refused.
    if ((item->Flags & verb) == 0) {
        if (verb == KSPROPERTY_TYPE_BASICSUPPORT) {
            return BasicSupport(item->Flags, value, valueSize);
        }
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    PCPROPERTY_REQUEST pcRequest{};
    pcRequest.MajorTarget = port.Miniport();
    // The minor target is the miniport's stream for a pin request and null for a filter request.
    pcRequest.MinorTarget = pin ? PUNKNOWN(pin->MiniportStream()) : nullptr;
    pcRequest.Node = node;
    pcRequest.PropertyItem = item;
    pcRequest.Verb = verb;
    // Counts the bytes after the header. A bare KSPROPERTY or KSP_NODE leaves 0, and Instance is
    // then null.
    pcRequest.InstanceSize = requestSize - headerSize;
    pcRequest.Instance = pcRequest.InstanceSize
                             ? const_cast<UCHAR*>(static_cast<const UCHAR*>(request) + headerSize)
                             : nullptr;
    pcRequest.ValueSize = *valueSize;
    // A size query reaches the handler with a null Value, even if the caller passed a pointer.
    pcRequest.Value = *valueSize ? value : nullptr;
    // The handler may change ValueSize, which is copied back whatever the status, so a size query
    // gets its length.
    NTSTATUS status = item->Handler(&pcRequest);
    *valueSize = pcRequest.ValueSize;
    return status;
}

} // namespace pc
