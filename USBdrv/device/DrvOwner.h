#pragma once
// Who holds a mapping, a slot or a claim: the handle's file object and the
// process that used it. A holder is released by its own requests and by the
// cleanup of its handle, never by another caller.

#include <wdm.h>

struct DrvOwner
{
    PFILE_OBJECT file;
    PEPROCESS process; // referenced while recorded
};

// The caller of the request now running: its file object and the current
// process.
_IRQL_requires_(PASSIVE_LEVEL)
DrvOwner CurrentDrvOwner(PFILE_OBJECT file);

_IRQL_requires_max_(DISPATCH_LEVEL)
inline bool SameDrvOwner(const DrvOwner& a, const DrvOwner& b)
{
    return a.file == b.file && a.process == b.process;
}

_IRQL_requires_max_(DISPATCH_LEVEL)
inline bool DrvOwnerEmpty(const DrvOwner& owner)
{
    return owner.file == nullptr && owner.process == nullptr;
}

// Records `from` in `*to`, with its own reference on the process.
_IRQL_requires_(PASSIVE_LEVEL)
void RecordDrvOwner(DrvOwner* to, const DrvOwner& from);
_IRQL_requires_(PASSIVE_LEVEL)
void ForgetDrvOwner(DrvOwner* owner);

// Unmaps a user view in the process it was mapped into, attaching to that
// process when the calling thread runs in another.
_IRQL_requires_(PASSIVE_LEVEL)
void UnmapUserView(void* userAddress, PMDL mdl, PEPROCESS process);
