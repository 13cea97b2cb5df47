/*
 * Treats the bus context as a CDrvDevice and copies two values from its engine.
 */
#include "USBwdm/BusEngineValues.h"

#include <km_atomics.h>

#include "USBdrv/device/DrvDevice.h"

WaveEngineValues ReadBusEngineValues(const void* busContext)
{
    WaveEngineValues values = {0, 0};
    const CDrvDevice* device = static_cast<const CDrvDevice*>(busContext);
    if (device == nullptr || device->m_pUsbCommon == nullptr) {
        return values;
    }
    const CUsbCommon* engine = device->m_pUsbCommon;
    // The two loads are separate, so a change between them can give one old and one new value.
    values.bufferNumber = ReadNoFenceU32(&engine->m_settings.bufferNumber);
    values.outFramesPerUrb = ReadNoFenceU32(&engine->m_outFramesPerUrb);
    return values;
}
