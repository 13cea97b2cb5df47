// Driver-style use of processes, handles, MDLs, probes and the caller-memory
// guard, compiled for the host and for Windows (mingw-w64's DDK with the
// km prelude), so that both builds accept the same code.
#include <ntifs.h>

#include <caller_memory.h>

namespace {

// Carries the MDL in and the user address out through the single context pointer that the guarded
// routine receives.
struct Mapping
{
    PMDL mdl;
    PVOID userAddress;
};

// With UserMode, MmMapLockedPagesSpecifyCache raises an exception when it cannot map, so this
// routine is run through GuardCallerAccess. The null check turns an empty result into a failure
// status as well.
NTSTATUS MapIntoCaller(PVOID context)
{
    Mapping* mapping = static_cast<Mapping*>(context);
    mapping->userAddress = MmMapLockedPagesSpecifyCache(mapping->mdl, UserMode, MmCached, NULL,
                                                        FALSE, NormalPagePriority);
    return mapping->userAddress != NULL ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
}

} // namespace

// The block must come from non-paged pool, since its pages are described without being locked. The
// outputs are written only on success, and the caller then owns both the mapping and the MDL and
// can hand them to ProbeUnmapInProcess. On failure the MDL is freed here.
NTSTATUS ProbeMapBlockIntoCaller(PVOID block, ULONG bytes, PMDL* mdl, PVOID* userAddress)
{
    Mapping mapping = {IoAllocateMdl(block, bytes, FALSE, FALSE, NULL), NULL};
    if (mapping.mdl == NULL) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    MmBuildMdlForNonPagedPool(mapping.mdl);
    const NTSTATUS status = GuardCallerAccess(&MapIntoCaller, &mapping);
    if (!NT_SUCCESS(status)) {
        IoFreeMdl(mapping.mdl);
        return status;
    }
    *mdl = mapping.mdl;
    *userAddress = mapping.userAddress;
    return STATUS_SUCCESS;
}

VOID ProbeUnmapInProcess(PEPROCESS process, PVOID userAddress, PMDL mdl)
{
    KAPC_STATE state;
    // A user address means something only in the process it was mapped into, so the unmap has to
    // run attached to that process. The MDL is freed last because the unmap still needs it.
    KeStackAttachProcess(reinterpret_cast<PKPROCESS>(process), &state);
    MmUnmapLockedPages(userAddress, mdl);
    KeUnstackDetachProcess(&state);
    IoFreeMdl(mdl);
}

NTSTATUS ProbeCaptureFromCaller(PVOID copy, const VOID* callerAddress, SIZE_T bytes)
{
    return CopyFromCallerMemory(copy, callerAddress, bytes, 4);
}

// UserMode makes the object manager check the handle's granted access and the object type. On
// success the caller holds a reference that it must drop.
NTSTATUS ProbeReferenceCallerEvent(HANDLE handle, PKEVENT* event)
{
    return ObReferenceObjectByHandle(handle, EVENT_MODIFY_STATE, *ExEventObjectType, UserMode,
                                     reinterpret_cast<PVOID*>(event), NULL);
}

BOOLEAN ProbeCallerMayLoadDrivers(VOID)
{
    const LUID privilege = RtlConvertLongToLuid(SE_LOAD_DRIVER_PRIVILEGE);
    // The previous mode decides the outcome: a request that came from kernel mode passes without
    // regard to the process's privileges.
    return SeSinglePrivilegeCheck(privilege, ExGetPreviousMode());
}

HANDLE ProbeCurrentProcessId(VOID)
{
    return PsGetCurrentProcessId();
}

NTSTATUS ProbeUnloadChild(PUNICODE_STRING service)
{
    return ZwUnloadDriver(service);
}
