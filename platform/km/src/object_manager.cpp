// Reference-counted kernel objects (device objects, threads) and the kernel
// handle table. An object is destroyed when its last reference goes, as the
// object manager does on Windows.
#include "handle_table.h"
#include "io_state.h"

#include <sim/verifier.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <unordered_map>

struct _OBJECT_TYPE
{
    const char* name;
};

namespace {

_OBJECT_TYPE g_threadObjectType{"Thread"};
POBJECT_TYPE g_threadType = &g_threadObjectType;

struct ObjectEntry
{
    km::ObjectKind kind;
    LONG_PTR references;
    void (*destroy)(void* object);
};

std::mutex g_objectLock;
std::unordered_map<const void*, ObjectEntry> g_objects;

const char* KindName(km::ObjectKind kind)
{
    return kind == km::ObjectKind::Device ? "device object" : "thread";
}

ObjectEntry& FindLocked(const char* call, const void* object)
{
    auto found = g_objects.find(object);
    if (found == g_objects.end()) {
        sim::ReportViolation(sim::Rule::ObjectNotInitialized, call,
                             "%p is not a referenced kernel object (or was freed)", object);
    }
    return found->second;
}

// A handle holds one reference on its object and drops it when closed. At a
// machine reset the objects may already be gone, and then there is nothing
// left to drop.
class ObjectHandle : public km::HandleObject
{
public:
    explicit ObjectHandle(void* object)
        : km::HandleObject(km::HandleObjectType::KernelObject), m_object(object)
    {
    }
    ~ObjectHandle() override
    {
        if (km::ObjectReferences(m_object) > 0) {
            ObfDereferenceObject(m_object);
        }
    }
    void* Object() const { return m_object; }
    std::string Describe() const override
    {
        char text[64];
        std::snprintf(text, sizeof text, "kernel object %p", m_object);
        return text;
    }

private:
    void* m_object;
};

} // namespace

POBJECT_TYPE* PsThreadType = &g_threadType;

namespace km {

void InsertObject(void* object, ObjectKind kind, void (*destroy)(void* object))
{
    std::lock_guard<std::mutex> lock(g_objectLock);
    g_objects[object] = ObjectEntry{kind, 1, destroy};
}

bool IsObjectOfKind(const void* object, ObjectKind kind)
{
    std::lock_guard<std::mutex> lock(g_objectLock);
    auto found = g_objects.find(object);
    return found != g_objects.end() && found->second.kind == kind;
}

LONG_PTR ObjectReferences(const void* object)
{
    std::lock_guard<std::mutex> lock(g_objectLock);
    auto found = g_objects.find(object);
    return found == g_objects.end() ? 0 : found->second.references;
}

HANDLE CreateHandle(void* object, const char* openedBy)
{
    {
        std::lock_guard<std::mutex> lock(g_objectLock);
        ++FindLocked(openedBy, object).references;
    }
    return km::InsertHandle(std::make_shared<ObjectHandle>(object), true, openedBy);
}

void ResetObjects()
{
    std::lock_guard<std::mutex> lock(g_objectLock);
    g_objects.clear();
}

void CollectObjectProblems(std::vector<std::string>& problems)
{
    std::lock_guard<std::mutex> lock(g_objectLock);
    char line[160];
    for (const auto& [object, entry] : g_objects) {
        if (entry.kind == km::ObjectKind::Device) {
            continue; // the device registry reports these with their driver
        }
        std::snprintf(line, sizeof line, "%s %p still exists with %ld reference(s)",
                      KindName(entry.kind), object, entry.references);
        problems.push_back(line);
    }
}

} // namespace km

LONG_PTR FASTCALL ObfReferenceObject(PVOID Object)
{
    std::lock_guard<std::mutex> lock(g_objectLock);
    return ++FindLocked("ObReferenceObject", Object).references;
}

LONG_PTR FASTCALL ObfDereferenceObject(PVOID Object)
{
    km::CheckIrqlAtMost("ObDereferenceObject", DISPATCH_LEVEL);
    void (*destroy)(void*) = nullptr;
    LONG_PTR left;
    {
        std::lock_guard<std::mutex> lock(g_objectLock);
        ObjectEntry& entry = FindLocked("ObDereferenceObject", Object);
        left = --entry.references;
        if (left == 0) {
            destroy = entry.destroy;
            g_objects.erase(Object);
        }
    }
    if (destroy != nullptr) {
        destroy(Object);
    }
    return left;
}

NTSTATUS NTAPI ObReferenceObjectByHandle(HANDLE Handle, ACCESS_MASK DesiredAccess,
                                         POBJECT_TYPE ObjectType, KPROCESSOR_MODE AccessMode,
                                         PVOID* Object,
                                         POBJECT_HANDLE_INFORMATION HandleInformation)
{
    UNREFERENCED_PARAMETER(DesiredAccess);
    UNREFERENCED_PARAMETER(AccessMode);
    UNREFERENCED_PARAMETER(HandleInformation);
    km::CheckIrqlAtMost("ObReferenceObjectByHandle", PASSIVE_LEVEL);
    *Object = nullptr;
    const std::shared_ptr<km::HandleObject> handle = km::LookupHandle(Handle);
    if (handle == nullptr || handle->Type() != km::HandleObjectType::KernelObject) {
        return STATUS_INVALID_HANDLE;
    }
    void* object = static_cast<const ObjectHandle&>(*handle).Object();
    std::lock_guard<std::mutex> lock(g_objectLock);
    ObjectEntry& entry = FindLocked("ObReferenceObjectByHandle", object);
    if (ObjectType != nullptr &&
        (ObjectType != g_threadType || entry.kind != km::ObjectKind::Thread)) {
        return STATUS_OBJECT_TYPE_MISMATCH;
    }
    ++entry.references;
    *Object = object;
    return STATUS_SUCCESS;
}
