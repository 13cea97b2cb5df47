// Internal interface of the object manager: referenced objects of every
// kind, and the handles that name them in a process's handle table.
#pragma once

#include <wdm.h>

#include <string>
#include <vector>

namespace km {

enum class ObjectKind
{
    Device,
    Thread,
    Event,
    Process,
    File,
};

// Enters `object` with one reference. `destroy` runs when the last
// reference goes; `lastHandleClosed`, when set, when its last handle closes.
void InsertObject(void* object, ObjectKind kind, void (*destroy)(void* object),
                  void (*lastHandleClosed)(void* object) = nullptr);
bool IsObjectOfKind(const void* object, ObjectKind kind);
LONG_PTR ObjectReferences(const void* object);
POBJECT_TYPE ObjectTypeOf(ObjectKind kind);

// A new handle to `object` in the current process's table (the System
// process's for a kernel handle), granting `access`; takes a reference.
HANDLE InsertObjectHandle(void* object, ACCESS_MASK access, bool kernelHandle,
                          const char* openedBy);

// A kernel handle with every access, as PsCreateSystemThread returns one.
HANDLE CreateHandle(void* object, const char* openedBy);

// The lookup behind ObReferenceObjectByHandle; never stops the machine.
NTSTATUS ReferenceObjectByHandle(HANDLE handle, ACCESS_MASK desiredAccess, POBJECT_TYPE type,
                                 KPROCESSOR_MODE mode, PVOID* object, ACCESS_MASK* granted);
// Closes a handle of the current process: STATUS_INVALID_HANDLE for one it
// does not hold, as a user-mode CloseHandle answers.
NTSTATUS CloseProcessHandle(HANDLE handle);
// Closes every handle of `process`; the caller runs in that process.
void CloseAllHandlesOf(PEPROCESS process);
SIZE_T HandleCountOf(PEPROCESS process);
// Forgets the tables of processes other than the System process.
void DropProcessTable(PEPROCESS process);

void ResetObjects();
void CollectObjectProblems(std::vector<std::string>& problems);

} // namespace km
