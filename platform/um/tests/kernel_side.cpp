// The driver's half of the user-mode tests.
#include "kernel_side.h"

#include <wdm.h>

#include <sim/objects.h>

namespace umtest {

Lookup ReferenceByHandle(void* handle, std::uint32_t access, LookupType type, bool userMode)
{
    POBJECT_TYPE objectType = type == LookupType::Event     ? *ExEventObjectType
                              : type == LookupType::Process ? *PsProcessType
                                                            : nullptr;
    PVOID object = nullptr;
    const NTSTATUS status = ObReferenceObjectByHandle(
        handle, access, objectType, userMode ? UserMode : KernelMode, &object, nullptr);
    return Lookup{status, object};
}

void Dereference(void* object)
{
    ObDereferenceObject(object);
}

long ReferencesOf(const void* object)
{
    return static_cast<long>(sim::ObjectReferenceCount(object));
}

void SetReferencedEvent(void* event)
{
    KeSetEvent(static_cast<PKEVENT>(event), 0, FALSE);
}

} // namespace umtest
