// Test view of SetupAPI: failures injected into its calls, and the device
// information sets still alive.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sim {

enum class SetupCall
{
    GetClassDevs, // both forms
    EnumDeviceInterfaces,
    GetDeviceInterfaceDetail, // both forms; a size query counts as a call
    GetDeviceInstanceId,      // a size query counts as a call
    OpenDevRegKey,
};

// The `nth` call (from 1) of `call` from now fails with the Win32 error
// `error`, before it looks at its arguments. A reset forgets it.
void FailSetupCall(SetupCall call, unsigned nth, std::uint32_t error);

// Sets made and not yet destroyed.
std::size_t LiveDeviceInfoSets();

} // namespace sim
