#include "asio/tests/DeviceSide.h"

#include "USBdrv/pnp/tests/DriverRig.h"

namespace asiotest {

void PlugInDevice()
{
    drvtest::InstallDrivers(true);
    drvtest::PlugIn();
}

void UnplugDevice()
{
    drvtest::Unplug();
}

bool DevicePlugged()
{
    return drvtest::Plugged();
}

std::wstring DeviceControlPath()
{
    return drvtest::ControlPath();
}

uint32_t AsioEnableMask(uint32_t direction)
{
    return drvtest::Engine()->m_enableMasks[EnableMaskIndex(DrvClientKind::ASIO, direction)];
}

bool AnyAsioBufferRegistered()
{
    const CUsbCommon* engine = drvtest::Engine();
    constexpr uint32_t kPerDirection = ENGINE_CHANNELS * ENGINE_HALVES;
    for (uint32_t n = 0; n < ENGINE_DIRECTIONS * kPerDirection; ++n) {
        const uint32_t index =
            ClientBufferIndex(DrvClientKind::ASIO, n / kPerDirection,
                              n % kPerDirection / ENGINE_HALVES, n % ENGINE_HALVES);
        if (engine->m_clientBuffers[index].address != nullptr) {
            return true;
        }
    }
    return false;
}

uint32_t EngineSampleRate()
{
    return drvtest::Engine()->m_settings.sampleRate;
}

} // namespace asiotest
