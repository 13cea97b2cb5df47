// The handle tables that handles are handed out from: one per process, the
// System process's holding the kernel handles. Handle values are never
// reused within a machine run, so a closed handle used again is always told
// from one never opened.
#pragma once

#include <wdm.h>

#include <memory>
#include <string>
#include <vector>

namespace km {

enum class HandleObjectType
{
    RegistryKey,
    KernelObject, // a referenced object of the object manager (a thread, ...)
};

class HandleObject
{
public:
    explicit HandleObject(HandleObjectType type) : m_type(type) {}
    virtual ~HandleObject() = default;
    HandleObjectType Type() const { return m_type; }
    // "registry key \\Registry\\Machine\\...", for the report of open handles.
    virtual std::string Describe() const = 0;

private:
    HandleObjectType m_type;
};

// Kernel handles (OBJ_KERNEL_HANDLE) carry the top bit, as on Windows, and
// live in the System process's table; others in the current process's.
HANDLE InsertHandle(std::shared_ptr<HandleObject> object, bool kernelHandle, const char* openedBy);

// The object behind `handle`; an unknown or closed handle stops the machine.
std::shared_ptr<HandleObject> ReferenceHandle(const char* call, HANDLE handle);

// The object behind `handle` in the table it belongs to for a caller in
// the current process, or null.
std::shared_ptr<HandleObject> FindHandle(HANDLE handle);

// Removes `handle` from its table; false when the table does not hold it.
// The object is dropped outside the table's lock.
bool RemoveHandle(HANDLE handle);

bool IsKernelHandle(HANDLE handle);

void ResetHandles();
void CollectHandleProblems(std::vector<std::string>& problems);

// Stops the machine when the caller runs above PASSIVE_LEVEL.
void RequirePassiveLevel(const char* call);

} // namespace km
