// The kernel handle table that Zw calls hand out handles from. Handle
// values are never reused within a machine run, so a closed handle used
// again is always told from one never opened.
#pragma once

#include <wdm.h>

#include <memory>
#include <string>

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

// Kernel handles (OBJ_KERNEL_HANDLE) carry the top bit, as on Windows.
HANDLE InsertHandle(std::shared_ptr<HandleObject> object, bool kernelHandle, const char* openedBy);

// The object behind `handle`; an unknown or closed handle stops the machine.
std::shared_ptr<HandleObject> ReferenceHandle(const char* call, HANDLE handle);

// The object behind `handle`, or null when it names nothing open: for calls
// that answer STATUS_INVALID_HANDLE rather than stop.
std::shared_ptr<HandleObject> LookupHandle(HANDLE handle);

// Stops the machine when the caller runs above PASSIVE_LEVEL.
void RequirePassiveLevel(const char* call);

} // namespace km
