// The engine's streaming state as a whole: its set-up, and what tells
// whether stream objects exist.

#include "USBdrv/usb/UsbStream.h"

#include <km_atomics.h>

void CUsbCommon::InitUsbState(PDEVICE_OBJECT lowerDevice)
{
    m_pLowerDevice = lowerDevice;
    KeInitializeEvent(&m_stopLock, SynchronizationEvent, TRUE);
}

bool CUsbCommon::StreamObjectExists() const
{
    return ReadNoFenceU32(&m_streamObjects) != 0;
}

bool StreamRecordsExist(const CUsbCommon* engine)
{
    return engine->m_outputStream != NULL || engine->m_inputStream != NULL ||
           engine->m_parkedStreams[DRVDIR_OUTPUT] != NULL ||
           engine->m_parkedStreams[DRVDIR_INPUT] != NULL;
}

KSPIN_LOCK* StreamLock(CUsbCommon* engine, uint32_t direction)
{
    return direction == DRVDIR_INPUT ? &engine->m_inputLock : &engine->m_outputLock;
}
