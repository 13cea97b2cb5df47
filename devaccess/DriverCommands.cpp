// The wrappers of the driver class, which no part of the system calls.
#include "devaccess/DrvControl.h"

#include <stdlib.h>
#include <string.h>

namespace {

constexpr uint32_t kBlockLength = 64;

// A heap copy of the caller's bytes, which the request names; null when
// there is no memory for it.
void* HeapCopy(const void* data, uint32_t length)
{
    void* copy = malloc(length);
    if (copy != nullptr) {
        memcpy(copy, data, length);
    }
    return copy;
}

} // namespace

bool CDrvControl::GetDriverVersion(DrvVersionInfo* info)
{
    DrvCommand record = NewCommand(DRVCLASS_DRIVER, DRVCMD_DRIVER_GET_VERSION);
    record.versionMajor = DRV_VERSION_UNSET;
    record.versionMinor = DRV_VERSION_UNSET;
    if (!Send(&record)) {
        return false;
    }
    info->major = static_cast<int32_t>(record.versionMajor);
    info->minor = static_cast<int32_t>(record.versionMinor);
    info->stage = DRVVER_STAGE_RELEASE;
    info->build = 1;
    info->revisionLetter = '0';
    FormatDrvVersionTexts(info);
    return true;
}

uint32_t CDrvControl::GetDriverValue()
{
    DrvCommand record = NewCommand(DRVCLASS_DRIVER, DRVCMD_DRIVER_GET_VALUE);
    Send(&record);
    return record.versionMajor; // the word at 0x0C
}

BOOL CDrvControl::UnloadChildDriver()
{
    DrvCommand record = NewCommand(DRVCLASS_DRIVER, DRVCMD_DRIVER_UNLOAD_CHILD);
    return Send(&record);
}

BOOL CDrvControl::SendData(uint32_t length, const void* data)
{
    if (!HasTarget()) {
        return FALSE;
    }
    if (length == 0 || data == nullptr) {
        return TRUE;
    }
    void* copy = HeapCopy(data, length);
    if (copy == nullptr) {
        return FALSE;
    }
    DrvCommand record = NewCommand(DRVCLASS_DRIVER, DRVCMD_DRIVER_SEND_DATA);
    record.dataLength = length;
    record.dataAddress = reinterpret_cast<uint64_t>(copy);
    const BOOL sent = Send(&record);
    free(copy);
    return sent;
}

BOOL CDrvControl::GetByte(uint8_t* value)
{
    DrvCommand record = NewCommand(DRVCLASS_DRIVER, DRVCMD_DRIVER_GET_BYTE);
    const BOOL sent = Send(&record);
    *value = static_cast<uint8_t>(record.byteValue & 0xFF);
    return sent;
}

BOOL CDrvControl::SetByteA(uint32_t value)
{
    DrvCommand record = NewCommand(DRVCLASS_DRIVER, DRVCMD_DRIVER_SET_BYTE_A);
    record.byteValue = value & 0xFF;
    return Send(&record);
}

void CDrvControl::SetByteB(uint32_t value)
{
    DrvCommand record = NewCommand(DRVCLASS_DRIVER, DRVCMD_DRIVER_SET_BYTE_B);
    record.byteValue = value & 0xFF;
    Send(&record);
}

BOOL CDrvControl::SendBlock(uint32_t length, const void* block, uint32_t value)
{
    if (!HasTarget() || length != kBlockLength || block == nullptr) {
        return FALSE;
    }
    void* copy = HeapCopy(block, kBlockLength);
    if (copy == nullptr) {
        return FALSE;
    }
    DrvCommand record = NewCommand(DRVCLASS_DRIVER, DRVCMD_DRIVER_SEND_BLOCK);
    record.blockLength = kBlockLength;
    record.blockValue = value;
    record.blockAddress = reinterpret_cast<uint64_t>(copy);
    const BOOL sent = Send(&record);
    free(copy);
    return sent && record.blockAccepted != 0;
}
