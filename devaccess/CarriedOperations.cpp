// Small operations the library still carries; no part of the system calls
// them.
#include "devaccess/DrvControl.h"

int32_t CDrvControl::SelectedDevice() const
{
    return m_count - m_selected - 1;
}

void CDrvControl::ReleaseDevices()
{
    CloseAll();
}

uint32_t CDrvControl::QueryLatency()
{
    return GetLatency();
}

bool CDrvControl::QueryByte(uint32_t* byte, uint32_t* rate)
{
    uint8_t dropped = 0;
    GetByte(&dropped);
    *byte = 0;
    *rate = 44100;
    return true;
}

bool CDrvControl::IsPresent()
{
    return Open() != 0;
}

uint32_t CDrvControl::ReservedValue() const
{
    return 0;
}

bool CDrvControl::ReservedCheck() const
{
    return false;
}

BOOL CDrvControl::SendDataTo(CDrvControl* control, uint32_t length, const void* data)
{
    return control != nullptr ? control->SendData(length, data) : FALSE;
}

uint32_t CDrvControl::SetByteBOnly(uint32_t value)
{
    SetByteB(value);
    return 0;
}

BOOL CDrvControl::SetLatencyForced(uint32_t frames, uint32_t force)
{
    return SetLatency(frames, force);
}
