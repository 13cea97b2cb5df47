// What a driver does with objects a user-mode program hands it, as plain
// calls the user-mode tests make (the kernel side is built as kernel code).
#pragma once

#include <cstdint>

namespace umtest {

struct Lookup
{
    std::int32_t status;
    void* object; // referenced on success
};

enum class LookupType
{
    Event,
    Process,
    Any,
};

// ObReferenceObjectByHandle(handle, access, type, mode) in the calling thread.
Lookup ReferenceByHandle(void* handle, std::uint32_t access, LookupType type, bool userMode);
void Dereference(void* object);
long ReferencesOf(const void* object);
// KeSetEvent on an event object the driver referenced.
void SetReferencedEvent(void* event);

} // namespace umtest
