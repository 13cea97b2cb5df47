// What the library reads and changes through the driver's settings block.
#include "devaccess/DrvControl.h"

namespace {

// The driver writes 500 bytes; callers have always read into 512.
union SettingsBuffer
{
    DrvSetBlock block;
    uint8_t bytes[512];
};

bool InBufferNumberRange(uint32_t bufferNumber)
{
    return bufferNumber >= DRV_BUFFER_NUMBER_MIN && bufferNumber <= DRV_BUFFER_NUMBER_MAX;
}

} // namespace

uint32_t CDrvControl::GetBufferNumber()
{
    SettingsBuffer settings = {};
    if (!ReadSettings(&settings.block) || !InBufferNumberRange(settings.block.bufferNumber)) {
        return DRV_BUFFER_NUMBER_MAX;
    }
    return settings.block.bufferNumber;
}

uint32_t CDrvControl::GetSampleRate()
{
    SettingsBuffer settings = {};
    ReadSettings(&settings.block);
    return settings.block.sampleRate;
}

bool CDrvControl::GetFirmwareVersion(DrvVersionInfo* info)
{
    info->major = 0;
    info->minor = 0;
    info->stage = DRVVER_STAGE_RELEASE;
    info->build = 9;
    info->revisionLetter = '0';
    SettingsBuffer settings = {};
    const bool read = ReadSettings(&settings.block) != FALSE;
    if (read) {
        info->major = settings.block.firmwareMajor;
        info->minor = settings.block.firmwareMinor;
        info->revisionLetter = static_cast<char>(settings.block.revisionLetter);
    }
    FormatDrvVersionTexts(info);
    return read;
}

BOOL CDrvControl::GetRevision(DrvSetBlock* block, DrvVersionInfo* info)
{
    const BOOL read = ReadSettings(block);
    if (read) {
        info->major = block->firmwareMajor;
        info->minor = block->firmwareMinor;
        info->revisionLetter = static_cast<char>(block->revisionLetter);
    }
    return read;
}

// A block that could not be read is never written back: its zeros would
// replace the driver's routing and mix settings.
void CDrvControl::ChangeSampleRate(uint32_t rate, uint32_t* current)
{
    if (rate == *current) {
        return;
    }
    SettingsBuffer settings = {};
    if (!ReadSettings(&settings.block)) {
        return;
    }
    settings.block.sampleRate = rate;
    WriteSettings(&settings.block);
    ReadSettings(&settings.block);
    *current = settings.block.sampleRate;
}

uint32_t CDrvControl::SetBufferNumber(uint32_t bufferNumber)
{
    SettingsBuffer settings = {};
    if (!InBufferNumberRange(bufferNumber) || !ReadSettings(&settings.block)) {
        return 0;
    }
    settings.block.bufferNumber = bufferNumber;
    WriteSettings(&settings.block);
    return 1;
}
