// The simulated audio client over the port class's filters and pins.
#include "adapter_state.h"
#include "audio_client_state.h"
#include "ks_properties.h"

#include <sim/audio_client.h>
#include <sim/verifier.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace sim {

// State behind an open AudioFilter. Open creates it and Close deletes it; AudioClientState::Reset
// deletes the records of filters that were left open.
struct AudioFilter::Record
{
    // Kept so that CollectProblems can name the filter without searching the adapters for its
    // port.
    std::wstring referenceString;
    // The port, on which Open takes a reference that Close gives back, and this filter's own open
    // count for each pin factory.
    pc::FilterInstance filter;
    // Pins opened here and not yet closed: OpenPin appends, AudioPin::Close removes.
    std::vector<AudioPin*> pins;
};

// State behind an open AudioPin. Property and Close reach through the filter pointer into the
// filter's record, so a pin has to be closed before its filter.
struct AudioPin::Record
{
    AudioFilter* filter;
    pc::CPortStream* stream;
    // Id for the next accepted buffer. It starts at 1 because Submit returns 0 for a refused one.
    uint32_t nextBuffer = 1;
};

namespace {

// Filters between Open and Close, in the order they were opened. CollectProblems and Reset walk
// the list to find what a test left behind. There is no lock, so client calls must not overlap.
std::vector<AudioFilter*> g_filters;

// The call name goes into the report, so each caller passes its own.
void RequirePassive(const char* call)
{
    if (KeGetCurrentIrql() != PASSIVE_LEVEL) {
        ReportViolation(Rule::SimulationMisuse, call, "the audio client runs at PASSIVE_LEVEL");
    }
}

// Finds the registered name by comparing port pointers across all adapters. A port that is no
// longer registered gives an empty name.
std::wstring NameOf(const pc::CPortBase* port)
{
    for (pc::AdapterDevice* adapter : pc::AdapterDevices()) {
        for (const pc::Subdevice& subdevice : adapter->subdevices) {
            if (subdevice.port == port) {
                return subdevice.name;
            }
        }
    }
    return L"";
}

} // namespace

// Counts objects built on CUnknown from construction to destruction, whoever created them.
size_t LiveComObjects()
{
    return pc::LiveObjectCount();
}

// A snapshot in registration order, adapter by adapter. The names are copied, but the device
// pointer is borrowed from the adapter.
std::vector<AudioSubdeviceInfo> AudioSubdevices()
{
    std::vector<AudioSubdeviceInfo> found;
    for (pc::AdapterDevice* adapter : pc::AdapterDevices()) {
        for (const pc::Subdevice& subdevice : adapter->subdevices) {
            found.push_back({subdevice.name, adapter->fdo, subdevice.port->Kind(),
                             subdevice.port->Descriptor()->PinCount});
        }
    }
    return found;
}

// Turns the port pointers of each connection into subdevice names, so the result can be compared
// without access to the ports.
std::vector<AudioPhysicalConnection> AudioPhysicalConnections()
{
    std::vector<AudioPhysicalConnection> found;
    for (pc::AdapterDevice* adapter : pc::AdapterDevices()) {
        for (const pc::PhysicalConnection& connection : adapter->connections) {
            found.push_back({NameOf(connection.from), connection.fromPin, NameOf(connection.to),
                             connection.toPin});
        }
    }
    return found;
}

// ---------------------------------------------------------------- filters

AudioFilter* AudioFilter::Open(const wchar_t* referenceString)
{
    RequirePassive("AudioFilter::Open");
    // The oldest adapter comes first in the list, so it wins if two adapters register the same
    // name. Opening one name twice gives two filters with separate pin counts on the same port.
    for (pc::AdapterDevice* adapter : pc::AdapterDevices()) {
        for (const pc::Subdevice& subdevice : adapter->subdevices) {
            if (subdevice.name != referenceString) {
                continue;
            }
            auto* filter = new AudioFilter;
            filter->m_state = new Record{referenceString, {subdevice.port, {}}, {}};
            // One zero count per pin factory. OpenPin and the pin instance properties index this
            // by pin id, so its length has to equal PinCount.
            filter->m_state->filter.openPins.assign(subdevice.port->Descriptor()->PinCount, 0);
            // Keeps the port alive while the filter is open, even if the subdevice is unregistered
            // meanwhile.
            subdevice.port->Unknown()->AddRef();
            g_filters.push_back(filter);
            return filter;
        }
    }
    return nullptr;
}

// Ends the filter and frees the object itself, so the caller's pointer is dead afterwards. Close
// the pins first, since each pin's Close still uses this filter's record.
void AudioFilter::Close()
{
    RequirePassive("AudioFilter::Close");
    if (!m_state->pins.empty()) {
        ReportViolation(Rule::SimulationMisuse, "AudioFilter::Close",
                        "the filter still has %zu pins open", m_state->pins.size());
    }
    m_state->filter.port->Unknown()->Release();
    g_filters.erase(std::remove(g_filters.begin(), g_filters.end(), this), g_filters.end());
    delete m_state;
    delete this;
}

// Sends a raw request to the filter, with no pin. The size goes in as the capacity of value and
// comes back as the length the dispatcher reports; a valueSize of 0 asks for the length alone.
PropertyAnswer AudioFilter::Property(const void* request, ULONG requestSize, void* value,
                                     ULONG valueSize)
{
    RequirePassive("AudioFilter::Property");
    ULONG bytes = valueSize;
    NTSTATUS status =
        pc::DispatchProperty(m_state->filter, nullptr, request, requestSize, value, &bytes);
    return {status, bytes};
}

// For properties that need no more than the set, id and verb. The verb must be exactly one of get,
// set or basic support, or the dispatcher refuses it.
PropertyAnswer AudioFilter::FilterProperty(const GUID& set, ULONG id, ULONG verb, void* value,
                                           ULONG valueSize)
{
    KSPROPERTY property{};
    property.Set = set;
    property.Id = id;
    property.Flags = verb;
    return Property(&property, sizeof property, value, valueSize);
}

// The topology flag is what makes the dispatcher read NodeId and use the node's automation table.
// The request ends with the KSP_NODE, so the handler sees no instance data.
PropertyAnswer AudioFilter::NodeProperty(ULONG node, const GUID& set, ULONG id, ULONG verb,
                                         void* value, ULONG valueSize)
{
    KSP_NODE property{};
    property.Property.Set = set;
    property.Property.Id = id;
    property.Property.Flags = verb | KSPROPERTY_TYPE_TOPOLOGY;
    property.NodeId = node;
    return Property(&property, sizeof property, value, valueSize);
}

// Asks about a pin factory, not an open pin, which is why the request goes to the filter and
// carries the pin id.
PropertyAnswer AudioFilter::PinFactoryProperty(ULONG pin, ULONG id, void* value, ULONG valueSize)
{
    KSP_PIN property{};
    property.Property.Set = KSPROPSETID_Pin;
    property.Property.Id = id;
    property.Property.Flags = KSPROPERTY_TYPE_GET;
    property.PinId = pin;
    return Property(&property, sizeof property, value, valueSize);
}

// Finds a format that both the client's ranges and the pin accept. The ranges are tried in the
// order given, so the preferred one belongs first. On success format holds the whole KSDATAFORMAT
// with whatever follows it.
NTSTATUS AudioFilter::Intersect(ULONG pin, const std::vector<const KSDATARANGE*>& ranges,
                                std::vector<uint8_t>* format)
{
    // The request is one block: KSP_PIN, then a KSMULTIPLE_ITEM, then the ranges.
    std::vector<uint8_t> request(sizeof(KSP_PIN) + sizeof(KSMULTIPLE_ITEM));
    for (const KSDATARANGE* range : ranges) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(range);
        request.insert(request.end(), bytes, bytes + range->FormatSize);
        // Each range starts on an 8-byte boundary, the same step the dispatcher's walk takes. An
        // 84-byte audio range is padded to 88.
        request.resize((request.size() + 7) & ~size_t{7});
    }
    // The headers are filled in only now because inserting ranges may move the vector's storage.
    auto* property = reinterpret_cast<KSP_PIN*>(request.data());
    property->Property.Set = KSPROPSETID_Pin;
    property->Property.Id = KSPROPERTY_PIN_DATAINTERSECTION;
    property->Property.Flags = KSPROPERTY_TYPE_GET;
    property->PinId = pin;
    auto* list = reinterpret_cast<KSMULTIPLE_ITEM*>(property + 1);
    // Size covers the list header and the padded ranges but not the KSP_PIN in front.
    list->Size = static_cast<ULONG>(request.size() - sizeof(KSP_PIN));
    list->Count = static_cast<ULONG>(ranges.size());
    // The engine asks the size first, then the format.
    PropertyAnswer size = Property(request.data(), static_cast<ULONG>(request.size()), nullptr, 0);
    // A size query is expected to end in STATUS_BUFFER_OVERFLOW. Plain success here gave no usable
    // size, so it is turned into a failure rather than passed on as a result.
    if (size.status != STATUS_BUFFER_OVERFLOW) {
        return NT_SUCCESS(size.status) ? STATUS_UNSUCCESSFUL : size.status;
    }
    format->assign(size.bytes, 0);
    PropertyAnswer answer =
        Property(request.data(), static_cast<ULONG>(request.size()), format->data(), size.bytes);
    // The second answer may be shorter than the size announced by the first.
    format->resize(answer.bytes);
    return answer.status;
}

// Checks pin id, communication, instance limits and format, in that order, before the port is
// asked for a stream. On failure opened is null and no count has changed.
NTSTATUS AudioFilter::OpenPin(ULONG pin, const KSDATAFORMAT* format, AudioPin** opened)
{
    RequirePassive("AudioFilter::OpenPin");
    *opened = nullptr;
    pc::CPortBase& port = *m_state->filter.port;
    // The null check also keeps a bad pin id from indexing the count arrays below.
    const PCPIN_DESCRIPTOR* descriptor = port.Pin(pin);
    if (descriptor == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    const KSPIN_COMMUNICATION communication = descriptor->KsPinDescriptor.Communication;
    // The client can only connect to a pin that accepts connections as a sink; bridge pins and the
    // like are refused.
    if (communication != KSPIN_COMMUNICATION_SINK && communication != KSPIN_COMMUNICATION_BOTH) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    // Two limits apply: one for this filter and one for all filters open on the port. With a
    // global limit of 1, a second filter is refused although its own count is 0.
    if (m_state->filter.openPins[pin] >= descriptor->MaxFilterInstanceCount ||
        port.m_openPins[pin] >= descriptor->MaxGlobalInstanceCount) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // FormatSize is checked before the GUIDs are matched, so a truncated header is never compared.
    if (format == nullptr || format->FormatSize < sizeof(KSDATAFORMAT) ||
        !pc::FormatMatchesPin(*descriptor, *format)) {
        return STATUS_NO_MATCH;
    }
    pc::CPortStream* stream = nullptr;
    NTSTATUS status = port.NewStream(pin, format, &stream);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // Both counts rise only once the stream exists.
    port.m_openPins[pin]++;
    m_state->filter.openPins[pin]++;
    auto* created = new AudioPin;
    created->m_state = new AudioPin::Record{this, stream};
    m_state->pins.push_back(created);
    *opened = created;
    return STATUS_SUCCESS;
}

// Negotiates a format and opens the pin with it, as a client without a fixed format would.
NTSTATUS AudioFilter::OpenPinFor(ULONG pin, const std::vector<const KSDATARANGE*>& ranges,
                                 AudioPin** opened)
{
    std::vector<uint8_t> format;
    NTSTATUS status = Intersect(pin, ranges, &format);
    if (!NT_SUCCESS(status)) {
        *opened = nullptr;
        return status;
    }
    return OpenPin(pin, reinterpret_cast<const KSDATAFORMAT*>(format.data()), opened);
}

// ---------------------------------------------------------------- pins

NTSTATUS AudioPin::SetState(KSSTATE state)
{
    RequirePassive("AudioPin::SetState");
    return m_state->stream->SetState(state);
}

KSSTATE AudioPin::State() const
{
    return m_state->stream->State();
}

NTSTATUS AudioPin::SetFormat(const KSDATAFORMAT* format)
{
    RequirePassive("AudioPin::SetFormat");
    return m_state->stream->SetFormat(format);
}

// The stream's status is dropped here; a test that needs it can request KSPROPERTY_AUDIO_POSITION
// through Property.
KSAUDIO_POSITION AudioPin::Position()
{
    KSAUDIO_POSITION position{};
    m_state->stream->Position(&position);
    return position;
}

LONGLONG AudioPin::PositionTime()
{
    LONGLONG time = 0;
    m_state->stream->NormalizedPosition(&time);
    return time;
}

KSALLOCATOR_FRAMING AudioPin::Framing()
{
    KSALLOCATOR_FRAMING framing{};
    m_state->stream->Framing(&framing);
    return framing;
}

// Passing the stream makes the dispatcher try the port's own pin properties first and then the
// pin's automation table.
PropertyAnswer AudioPin::Property(const void* request, ULONG requestSize, void* value,
                                  ULONG valueSize)
{
    RequirePassive("AudioPin::Property");
    ULONG bytes = valueSize;
    NTSTATUS status = pc::DispatchProperty(m_state->filter->m_state->filter, m_state->stream,
                                           request, requestSize, value, &bytes);
    return {status, bytes};
}

// Hands one buffer to the stream, split by mappings of at most pagesPerMapping pages as the stream
// sees fit, and returns its id or 0 if refused.
uint32_t AudioClientState::Submit(AudioPin::Record& state, std::vector<UCHAR> data,
                                  ULONG pagesPerMapping)
{
    auto packet = std::make_unique<pc::Packet>();
    packet->id = state.nextBuffer;
    packet->data = std::move(data);
    if (!NT_SUCCESS(state.stream->Submit(std::move(packet), pagesPerMapping * PAGE_SIZE))) {
        return 0;
    }
    // A refused buffer uses up no id: after buffers 1 and 2, a refusal returns 0 and the next
    // accepted buffer is 3.
    return state.nextBuffer++;
}

// The data is copied, so the caller may reuse its memory as soon as this returns.
uint32_t AudioPin::Render(const void* data, ULONG bytes, ULONG pagesPerMapping)
{
    RequirePassive("AudioPin::Render");
    const auto* first = static_cast<const UCHAR*>(data);
    return AudioClientState::Submit(*m_state, std::vector<UCHAR>(first, first + bytes),
                                    pagesPerMapping);
}

// Queues a zeroed buffer to be filled; its contents come back through TakeCompleted under the
// returned id.
uint32_t AudioPin::Capture(ULONG bytes, ULONG pagesPerMapping)
{
    RequirePassive("AudioPin::Capture");
    return AudioClientState::Submit(*m_state, std::vector<UCHAR>(bytes, 0), pagesPerMapping);
}

std::vector<AudioBuffer> AudioPin::TakeCompleted()
{
    std::vector<AudioBuffer> done;
    for (auto& packet : m_state->stream->TakeCompleted()) {
        // The bytes are moved out of the packet, not copied.
        done.push_back(
            {packet->id, std::move(packet->data), packet->cancelled, packet->completedAt});
    }
    return done;
}

size_t AudioPin::MappingsHeld()
{
    return m_state->stream->OutstandingMappings();
}

size_t AudioPin::MappingsWaiting()
{
    return m_state->stream->PendingMappings();
}

// Adds no reference here; the same goes for MiniportStream.
PPORTWAVEPCISTREAM AudioPin::PortStream()
{
    return m_state->stream;
}

PMINIPORTWAVEPCISTREAM AudioPin::MiniportStream()
{
    return m_state->stream->MiniportStream();
}

// Closes the stream, returns the filter's instance slot and frees the object itself.
void AudioPin::Close()
{
    RequirePassive("AudioPin::Close");
    AudioFilter::Record& filter = *m_state->filter->m_state;
    // Read first, because the stream is not touched again after its Close.
    const ULONG pin = m_state->stream->PinId();
    m_state->stream->Close();
    filter.filter.openPins[pin]--;
    filter.pins.erase(std::remove(filter.pins.begin(), filter.pins.end(), this), filter.pins.end());
    delete m_state;
    delete this;
}

// ---------------------------------------------------------------- the machine's view

void AudioClientState::CollectProblems(std::vector<std::string>& problems)
{
    char line[200];
    for (AudioFilter* filter : g_filters) {
        // Pins are listed before their filter, so the report runs from the inner leftover to the
        // outer one.
        for (AudioPin* pin : filter->m_state->pins) {
            std::snprintf(line, sizeof line,
                          "audio pin %lu of \"%ls\" left open (%zu mappings not released)",
                          static_cast<unsigned long>(pin->m_state->stream->PinId()),
                          filter->m_state->referenceString.c_str(),
                          pin->m_state->stream->OutstandingMappings());
            problems.push_back(line);
        }
        std::snprintf(line, sizeof line, "audio filter \"%ls\" left open",
                      filter->m_state->referenceString.c_str());
        problems.push_back(line);
    }
}

// The kernel's memory goes with the machine's reset; only the client's own
// records are dropped here.
void AudioClientState::Reset()
{
    for (AudioFilter* filter : g_filters) {
        for (AudioPin* pin : filter->m_state->pins) {
            delete pin->m_state;
            delete pin;
        }
        // Deleted after the loop, since the record owns the pin list being walked.
        delete filter->m_state;
        delete filter;
    }
    g_filters.clear();
}

} // namespace sim
