// The kernel side of the simulated machine.
#include "tools/asio-host/SimulatedMachine.h"

#include "USBdrv/pnp/tests/DriverRig.h"
#include "USBdrv/pnp/tests/SessionClient.h"
#include "shared/DrvSetBlock.h"

#include <sim/usb_device.h>

namespace asiohost {

bool StartMachine(const std::string& moduleFile)
{
    drvtest::InstallDrivers(true);
    drvtest::PlugIn();
    InstallAsioDriver(moduleFile);
    return !drvtest::ControlPath().empty();
}

void StopMachine()
{
    if (drvtest::Plugged()) {
        drvtest::Unplug();
    }
}

bool SetDevice(uint32_t rate, uint32_t frames, uint32_t bufferNumber)
{
    drvtest::CSessionClient panel("panel", drvtest::ControlPath());
    const bool applied = panel.ApplySettings(rate, frames, bufferNumber);
    panel.Exit();
    RestartLoop();
    return applied;
}

bool SetPanelRate(uint32_t rate)
{
    drvtest::CSessionClient panel("panel", drvtest::ControlPath());
    DrvSetBlock block = {};
    DrvCommand get = drvtest::CSessionClient::Command(DRVCLASS_PANEL, DRVCMD_PANEL_GET_SETTINGS);
    get.settingsAddress = reinterpret_cast<uint64_t>(&block);
    bool set = panel.Send(&get);
    block.sampleRate = rate;
    DrvCommand apply = drvtest::CSessionClient::Command(DRVCLASS_PANEL, DRVCMD_PANEL_SET_SETTINGS);
    apply.settingsAddress = reinterpret_cast<uint64_t>(&block);
    set = set && panel.Send(&apply);
    panel.Exit();
    return set;
}

bool ForceBufferSize(uint32_t frames)
{
    drvtest::CSessionClient panel("panel", drvtest::ControlPath());
    DrvCommand latency = drvtest::CSessionClient::Command(DRVCLASS_PANEL, DRVCMD_PANEL_SET_LATENCY);
    latency.latency = frames;
    latency.force = 1;
    const bool set = panel.Send(&latency);
    panel.Exit();
    return set;
}

void RestartLoop()
{
    drvtest::CSessionClient panel("panel", drvtest::ControlPath());
    DrvCommand stop = drvtest::CSessionClient::Command(DRVCLASS_PANEL, DRVCMD_PANEL_STOP_STREAMING);
    panel.Send(&stop);
    panel.Exit();
    sim::FeedUsbInputFromOutput(kLoopDelay);
}

uint64_t DeviceInputFrames()
{
    return sim::UsbAudioDeviceStateNow().inputFrames;
}

} // namespace asiohost
