// A simulated Windows audio client: what the audio engine does through
// Kernel Streaming, as direct calls at PASSIVE_LEVEL on the test's thread.
// It finds a subdevice's filter by its reference string, asks properties,
// opens a pin with a format (the data intersection first, as the engine
// does), steps it through its states, hands it buffers as mappings and
// reads its position. Times are the machine's one clock.
#pragma once

#include <portcls.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sim {

struct AudioSubdeviceInfo
{
    std::wstring referenceString;
    const DEVICE_OBJECT* device; // the adapter's device object
    std::string port;            // "WavePci" or "Topology"
    ULONG pinCount;
};
std::vector<AudioSubdeviceInfo> AudioSubdevices();

struct AudioPhysicalConnection
{
    std::wstring from;
    ULONG fromPin;
    std::wstring to;
    ULONG toPin;
};
std::vector<AudioPhysicalConnection> AudioPhysicalConnections();

// Kernel-mode COM objects alive (CUnknown), the drivers' and the port's.
size_t LiveComObjects();

struct PropertyAnswer
{
    NTSTATUS status;
    ULONG bytes; // answered, or needed after a size query
};

// A client buffer once the port is done with it.
struct AudioBuffer
{
    uint32_t id;
    std::vector<uint8_t> data; // capture: what the miniport wrote
    bool cancelled;            // completed by a stop, not by the miniport
    uint64_t completedAt;      // interrupt time, 100 ns
};

class AudioPin;

class AudioFilter
{
public:
    // The filter of the subdevice registered under `referenceString`, or
    // null. Close it with Close(); one left open is a problem of the test.
    static AudioFilter* Open(const wchar_t* referenceString);
    void Close();

    // Any property of the filter: `request` is a KSPROPERTY, KSP_PIN or
    // KSP_NODE (with KSPROPERTY_TYPE_TOPOLOGY) and what follows it.
    PropertyAnswer Property(const void* request, ULONG requestSize, void* value, ULONG valueSize);
    PropertyAnswer FilterProperty(const GUID& set, ULONG id, ULONG verb, void* value,
                                  ULONG valueSize);
    PropertyAnswer NodeProperty(ULONG node, const GUID& set, ULONG id, ULONG verb, void* value,
                                ULONG valueSize);
    PropertyAnswer PinFactoryProperty(ULONG pin, ULONG id, void* value, ULONG valueSize);

    // KSPROPERTY_PIN_DATAINTERSECTION with the client's ranges in order.
    NTSTATUS Intersect(ULONG pin, const std::vector<const KSDATARANGE*>& ranges,
                       std::vector<uint8_t>* format);
    // Opens a pin with this format; fails as KS does beyond the pin's
    // instance limits or when the format fits none of its ranges.
    NTSTATUS OpenPin(ULONG pin, const KSDATAFORMAT* format, AudioPin** opened);
    // The intersection, then OpenPin with its result.
    NTSTATUS OpenPinFor(ULONG pin, const std::vector<const KSDATARANGE*>& ranges,
                        AudioPin** opened);

private:
    AudioFilter() = default;
    friend class AudioPin;
    friend struct AudioClientState;
    struct Record;
    Record* m_state = nullptr;
};

class AudioPin
{
public:
    // Steps through every state in between, as the port does.
    NTSTATUS SetState(KSSTATE state);
    NTSTATUS Run() { return SetState(KSSTATE_RUN); }
    NTSTATUS Pause() { return SetState(KSSTATE_PAUSE); }
    NTSTATUS Stop() { return SetState(KSSTATE_STOP); }
    KSSTATE State() const;
    NTSTATUS SetFormat(const KSDATAFORMAT* format);

    // KSPROPERTY_AUDIO_POSITION, and the position in 100-ns units as the
    // miniport normalises it.
    KSAUDIO_POSITION Position();
    LONGLONG PositionTime();
    KSALLOCATOR_FRAMING Framing();
    PropertyAnswer Property(const void* request, ULONG requestSize, void* value, ULONG valueSize);

    // A render buffer with these bytes, or a capture buffer of `bytes`, cut
    // into mappings of `pagesPerMapping` pages (the last one shorter).
    // Returns the buffer's id, 0 when the pin refused it (stopped).
    uint32_t Render(const void* data, ULONG bytes, ULONG pagesPerMapping = 1);
    uint32_t Capture(ULONG bytes, ULONG pagesPerMapping = 1);
    std::vector<AudioBuffer> TakeCompleted();

    size_t MappingsHeld();    // handed to the miniport, not released
    size_t MappingsWaiting(); // not yet handed out
    // The port's stream object, for driving GetMapping from a test.
    PPORTWAVEPCISTREAM PortStream();
    PMINIPORTWAVEPCISTREAM MiniportStream();

    // Steps down to STOP and closes the pin.
    void Close();

private:
    AudioPin() = default;
    friend class AudioFilter;
    friend struct AudioClientState;
    struct Record;
    Record* m_state = nullptr;
};

} // namespace sim
