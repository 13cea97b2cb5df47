// The wrappers of the ASIO class. Answer-field wrappers read the field
// whether or not the request succeeded: a failed request leaves the record
// as it was sent.
#include "devaccess/DrvControl.h"

BOOL CDrvControl::SetAsioEvent(HANDLE event)
{
    DrvCommand record = NewCommand(DRVCLASS_ASIO, DRVCMD_ASIO_SET_EVENT);
    record.asioEvent = reinterpret_cast<uint64_t>(event);
    return Send(&record);
}

BOOL CDrvControl::SetAsioSampleRate(uint32_t rate)
{
    DrvCommand record = NewCommand(DRVCLASS_ASIO, DRVCMD_ASIO_SET_SAMPLE_RATE);
    record.sampleRate = rate;
    return Send(&record);
}

BOOL CDrvControl::SetAsioBuffer(uint32_t direction, uint32_t channel, uint32_t half,
                                const void* address, const uint64_t* ownerKey)
{
    DrvCommand record = NewCommand(DRVCLASS_ASIO, DRVCMD_ASIO_SET_BUFFER);
    record.direction = direction;
    record.channel = channel;
    record.half = half;
    record.bufferAddress = reinterpret_cast<uint64_t>(address);
    record.stride = 1;
    record.ownerKey = *ownerKey;
    return Send(&record);
}

uint32_t CDrvControl::EnableAsioChannels(uint32_t channelMask, uint32_t onOff)
{
    DrvCommand record = NewCommand(DRVCLASS_ASIO, DRVCMD_ASIO_ENABLE_CHANNELS);
    record.channelMask = channelMask;
    record.onOff = onOff;
    Send(&record);
    return record.onOff;
}

BOOL CDrvControl::AllocAsioMemory(uint64_t* address, uint32_t size, const uint64_t* ownerKey)
{
    DrvCommand record = NewCommand(DRVCLASS_ASIO, DRVCMD_ASIO_ALLOC_MEMORY);
    record.addressOut = reinterpret_cast<uint64_t>(address);
    record.memorySize = size;
    record.ownerKey = *ownerKey;
    return Send(&record);
}

void CDrvControl::MapAsioExtra(uint32_t flag, uint64_t* address, uint64_t* token)
{
    DrvCommand record = NewCommand(DRVCLASS_ASIO, DRVCMD_ASIO_MAP_EXTRA);
    record.mapFlag = flag;
    record.extraAddress = *address;
    record.extraToken = *token;
    Send(&record);
    *address = record.extraAddress;
    *token = record.extraToken;
}

uint32_t CDrvControl::StartAsioChannels(uint32_t outputMask, uint32_t inputMask, uint32_t onOff)
{
    DrvCommand record = NewCommand(DRVCLASS_ASIO, DRVCMD_ASIO_START_CHANNELS);
    record.outputMask = outputMask;
    record.inputMask = inputMask;
    record.onOff = onOff;
    Send(&record);
    return record.onOff;
}

BOOL CDrvControl::SetStreaming(uint32_t onOff)
{
    DrvCommand record = NewCommand(DRVCLASS_ASIO, DRVCMD_ASIO_SET_STREAMING);
    record.onOff = onOff;
    return Send(&record);
}

uint32_t CDrvControl::IsAsioBusy()
{
    DrvCommand record = NewCommand(DRVCLASS_ASIO, DRVCMD_ASIO_IS_BUSY);
    record.result = 0;
    Send(&record);
    return record.result;
}

BOOL CDrvControl::AsioOutputReady(uint32_t half, uint32_t started)
{
    DrvCommand record = NewCommand(DRVCLASS_ASIO, DRVCMD_ASIO_OUTPUT_READY);
    record.asioHalf = half;
    record.asioStarted = started;
    return Send(&record);
}

uint32_t CDrvControl::TakeAsioFlag()
{
    DrvCommand record = NewCommand(DRVCLASS_ASIO, DRVCMD_ASIO_TAKE_FLAG);
    Send(&record);
    return record.result;
}

void CDrvControl::MapAsioStatus(uint32_t flag, uint64_t* token, uint64_t* address)
{
    DrvCommand record = NewCommand(DRVCLASS_ASIO, DRVCMD_ASIO_MAP_STATUS);
    record.mapFlag = flag;
    record.statusAddress = *address;
    record.statusToken = *token;
    Send(&record);
    *address = record.statusAddress;
    *token = record.statusToken;
}
