// The driver as the PnP manager loads it on the simulated machine: the
// USB device plugged in with q57mzusbdrv installed for it, and a small
// function driver standing in for the audio driver on the child, which
// takes the direct-call interface at its start. Kernel side; the tests
// and the session tool build on it.
#pragma once

#include <wdm.h>

#include "shared/AudioBusInterface.h"
#include "USBdrv/child/DrvPdoExtension.h"
#include "USBdrv/device/DrvDevice.h"

#include <string>

namespace drvtest {

constexpr wchar_t kService[] = L"q57mzusbdrv";
constexpr wchar_t kAudioService[] = L"q57mzusbwdm";

// What the stand-in audio driver does at its PnP requests.
struct AudioSideKnobs
{
    bool takeInterface = true;       // queries AUDIO_BUS_INTERFACE at START
    bool vetoQueryRemove = false;    // fails QUERY_REMOVE_DEVICE
    bool stopStreamsAtRemove = true; // BUSREQ_STOP and detaches at REMOVE, as the audio driver does
};
AudioSideKnobs& Knobs();

// Installs q57mzusbdrv for the device's hardware ID (and the audio side
// for the child's, when `withAudioSide`).
void InstallDrivers(bool withAudioSide);
// Plugs the device in; the PnP manager loads the driver and starts it.
PDEVICE_OBJECT PlugIn();
// Pulls it out: surprise removal, removal after the last handle closes.
void Unplug();
bool Plugged();

PDEVICE_OBJECT UsbPdo();
PDEVICE_OBJECT Fdo();            // null when no FDO is attached
DrvFdoExtension* FdoExtension(); // of Fdo()
PDEVICE_OBJECT Child();          // the child PDO, or null
CDrvDevice* Device();            // the started device object, or null
CUsbCommon* Engine();

// The user-mode path of the enabled control interface ("\\?\..."), empty
// when none is enabled.
std::wstring ControlPath();

// The audio side's view: the interface it holds, or null.
const AUDIO_BUS_INTERFACE* AudioInterface();
void CallBus(uint32_t code, void* params);

// A PnP request sent to `target` alone, as the PnP manager sends it.
NTSTATUS SendPnp(PDEVICE_OBJECT target, UCHAR minor, const IO_STACK_LOCATION& parameters,
                 ULONG_PTR* information = nullptr, ULONG_PTR initialInformation = 0);
// Any request with a major function and an initial status.
NTSTATUS SendRequest(PDEVICE_OBJECT target, UCHAR major, UCHAR minor,
                     const IO_STACK_LOCATION& parameters, NTSTATUS initialStatus,
                     ULONG_PTR* information = nullptr, ULONG_PTR initialInformation = 0);

// Debug output of the driver since the last call, one line each.
std::string TakeDebugOutput();

} // namespace drvtest
