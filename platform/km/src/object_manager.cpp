// Reference-counted kernel objects (device objects, threads) and the kernel
// handle table. An object is destroyed when its last reference goes, as the
// object manager does on Windows.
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

// Kernel handles have the top bit set and are multiples of four.
constexpr ULONG_PTR kKernelHandleBase = 0xFFFFFFFF80000000ul;

std::mutex g_objectLock;
std::unordered_map<const void*, ObjectEntry> g_objects;
std::map<ULONG_PTR, void*> g_handles;
ULONG_PTR g_nextHandle = 1;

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

HANDLE CreateHandle(void* object)
{
    std::lock_guard<std::mutex> lock(g_objectLock);
    ++FindLocked("CreateHandle", object).references;
    const ULONG_PTR value = kKernelHandleBase | (g_nextHandle++ << 2);
    g_handles[value] = object;
    return reinterpret_cast<HANDLE>(value);
}

void ResetObjects()
{
    std::lock_guard<std::mutex> lock(g_objectLock);
    g_objects.clear();
    g_handles.clear();
    g_nextHandle = 1;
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
    if (!g_handles.empty()) {
        problems.push_back(std::to_string(g_handles.size()) + " kernel handle(s) still open");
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
    std::lock_guard<std::mutex> lock(g_objectLock);
    auto handle = g_handles.find(reinterpret_cast<ULONG_PTR>(Handle));
    if (handle == g_handles.end()) {
        return STATUS_INVALID_HANDLE;
    }
    ObjectEntry& entry = FindLocked("ObReferenceObjectByHandle", handle->second);
    if (ObjectType != nullptr &&
        (ObjectType != g_threadType || entry.kind != km::ObjectKind::Thread)) {
        return STATUS_OBJECT_TYPE_MISMATCH;
    }
    ++entry.references;
    *Object = handle->second;
    return STATUS_SUCCESS;
}

NTSTATUS NTAPI ZwClose(HANDLE Handle)
{
    km::CheckIrqlAtMost("ZwClose", PASSIVE_LEVEL);
    void* object;
    {
        std::lock_guard<std::mutex> lock(g_objectLock);
        auto handle = g_handles.find(reinterpret_cast<ULONG_PTR>(Handle));
        if (handle == g_handles.end()) {
            return STATUS_INVALID_HANDLE;
        }
        object = handle->second;
        g_handles.erase(handle);
    }
    ObfDereferenceObject(object);
    return STATUS_SUCCESS;
}
