// Holders of mappings, slots and claims, and undoing a view in its process.

#include <ntifs.h>

#include "USBdrv/device/DrvOwner.h"

DrvOwner CurrentDrvOwner(PFILE_OBJECT file)
{
    return DrvOwner{file, PsGetCurrentProcess()};
}

void RecordDrvOwner(DrvOwner* to, const DrvOwner& from)
{
    if (from.process != nullptr) {
        ObReferenceObject(from.process);
    }
    *to = from;
}

void ForgetDrvOwner(DrvOwner* owner)
{
    PEPROCESS process = owner->process;
    *owner = DrvOwner{};
    if (process != nullptr) {
        ObDereferenceObject(process);
    }
}

void UnmapUserView(void* userAddress, PMDL mdl, PEPROCESS process)
{
    if (process == nullptr || process == PsGetCurrentProcess()) {
        MmUnmapLockedPages(userAddress, mdl);
        return;
    }
    // A handle's last close may come from another process than the one
    // that mapped through it.
    KAPC_STATE state;
    KeStackAttachProcess(reinterpret_cast<PKPROCESS>(process), &state);
    MmUnmapLockedPages(userAddress, mdl);
    KeUnstackDetachProcess(&state);
}
