// The stand-in audio driver's entry, for the rig's registration.
#pragma once

#include "USBdrv/pnp/tests/DriverRig.h"

namespace drvtest {

NTSTATUS AudioSideDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath);
void ForgetAudioSide();

} // namespace drvtest
