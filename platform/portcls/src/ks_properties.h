// Kernel Streaming property requests on a port's filter and pins: the
// sets the port answers itself (pin factories, connection state, data
// format, allocator framing, position, data intersection) and the
// miniport's automation tables, with the PCPROPERTY_REQUEST they get.
#pragma once

#include "port_stream.h"

namespace pc {

struct FilterInstance
{
    CPortBase* port;
    std::vector<ULONG> openPins; // per pin factory, on this filter
};

// `request` is a KSPROPERTY, a KSP_PIN or a KSP_NODE with what follows it;
// `*valueSize` is the value buffer's size in, the bytes answered out.
NTSTATUS DispatchProperty(FilterInstance& filter, CPortStream* pin, const void* request,
                          ULONG requestSize, void* value, ULONG* valueSize);

// Whether a format fits one of the pin factory's data ranges (major
// format, subformat and specifier, wildcards allowed).
bool FormatMatchesPin(const PCPIN_DESCRIPTOR& pin, const KSDATAFORMAT& format);

} // namespace pc
