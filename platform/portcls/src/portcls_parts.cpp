// The port class's parts of the machine: live COM objects, the adapter
// devices and the simulated client's filters and pins (reset first).
#include "adapter_state.h"
#include "audio_client_state.h"

#include <sim/machine.h>

namespace {

void ResetObjects()
{
    pc::ForgetObjects();
}

// Device objects and pool go with the kernel's reset below this layer.
void ResetAdapters()
{
    for (pc::AdapterDevice* adapter : pc::AdapterDevices()) {
        delete adapter;
    }
    pc::AdapterDevices().clear();
}

bool AddPortClassParts()
{
    sim::AddMachinePart(
        {"COM objects", sim::MachineLayer::PortCls, &ResetObjects, &pc::CollectObjectProblems});
    sim::AddMachinePart({"adapter devices", sim::MachineLayer::PortCls, &ResetAdapters, nullptr});
    sim::AddMachinePart({"audio client", sim::MachineLayer::PortCls, &sim::AudioClientState::Reset,
                         &sim::AudioClientState::CollectProblems});
    return true;
}

const bool g_portClassPartsAdded = AddPortClassParts();

} // namespace
