// Class 1: identification, the channel counts, the driver version and the
// unload of the child's driver; the other numbers answer without acting.

#include <ntddk.h>

#include "USBdrv/control/DrvControl.h"

namespace {

const wchar_t kChildServiceKey[] =
    L"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\q57MZUSBWDM";

void UnloadChildDriver(CDrvDevice* device, void* context)
{
    UNREFERENCED_PARAMETER(device);
    UNREFERENCED_PARAMETER(context);
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, kChildServiceKey);
    ZwUnloadDriver(&name);
}

} // namespace

NTSTATUS DrvDriverClassDispatch(CDrvDevice* device, DrvCommand* record)
{
    switch (record->command) {
    case DRVCMD_DRIVER_IDENTIFY:
        record->versionMajor = DRV_INTERFACE_VERSION_MAJOR;
        record->versionMinor = DRV_INTERFACE_VERSION_MINOR;
        return STATUS_SUCCESS;
    case DRVCMD_DRIVER_GET_CHANNEL_COUNTS:
        record->inputChannels = DRV_LOGICAL_CHANNELS;
        record->outputChannels = DRV_LOGICAL_CHANNELS;
        return STATUS_SUCCESS;
    case DRVCMD_DRIVER_GET_VERSION:
        record->versionMajor = DRV_VERSION_MAJOR;
        record->versionMinor = DRV_VERSION_MINOR;
        return STATUS_SUCCESS;
    case DRVCMD_DRIVER_UNLOAD_CHILD: {
        const LUID privilege = {SE_LOAD_DRIVER_PRIVILEGE, 0};
        if (!SeSinglePrivilegeCheck(privilege, UserMode)) {
            return STATUS_PRIVILEGE_NOT_HELD;
        }
        // The service key is read in a system thread, not in the caller.
        RunInSystemContext(device, &UnloadChildDriver, nullptr);
        return STATUS_SUCCESS;
    }
    case DRVCMD_DRIVER_GET_BYTE: record->byteValue = 0; return STATUS_SUCCESS;
    case DRVCMD_DRIVER_SEND_BLOCK: record->blockAccepted = 0; return STATUS_SUCCESS;
    case DRVCMD_DRIVER_RESERVED4:
    case DRVCMD_DRIVER_RESERVED5:
    case DRVCMD_DRIVER_SEND_DATA:
    case DRVCMD_DRIVER_SET_BYTE_A:
    case DRVCMD_DRIVER_SET_BYTE_B: return STATUS_SUCCESS;
    default: return STATUS_INVALID_PARAMETER;
    }
}
