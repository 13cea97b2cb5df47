// Referenced objects and the handles that name them. An object lives while
// it has references; its handles each hold one. Every object still alive
// when a test ends (other than device objects, which their driver reports)
// is a reference somebody never dropped.
#include "handle_table.h"
#include "io_state.h"
#include "km_state.h"
#include "object_table.h"
#include "process_state.h"
#include "user_io.h"
#include "thread_state.h"

#include <sim/objects.h>
#include <sim/verifier.h>

#include <cstdio>
#include <mutex>
#include <unordered_map>

struct _OBJECT_TYPE
{
    const char* name;
    km::ObjectKind kind;
};

namespace {

_OBJECT_TYPE g_types[] = {
    {"Device", km::ObjectKind::Device}, {"Thread", km::ObjectKind::Thread},
    {"Event", km::ObjectKind::Event},   {"Process", km::ObjectKind::Process},
    {"File", km::ObjectKind::File},
};
POBJECT_TYPE g_eventType = &g_types[static_cast<int>(km::ObjectKind::Event)];
POBJECT_TYPE g_processType = &g_types[static_cast<int>(km::ObjectKind::Process)];
POBJECT_TYPE g_threadType = &g_types[static_cast<int>(km::ObjectKind::Thread)];
POBJECT_TYPE g_fileType = &g_types[static_cast<int>(km::ObjectKind::File)];

struct ObjectEntry
{
    km::ObjectKind kind;
    LONG_PTR references;
    LONG_PTR handles;
    void (*destroy)(void* object);
    void (*lastHandleClosed)(void* object);
};

std::mutex g_objectLock;
std::unordered_map<const void*, ObjectEntry> g_objects;

const char* KindName(km::ObjectKind kind)
{
    return g_types[static_cast<int>(kind)].name;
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

LONG_PTR DropReference(const char* call, void* object)
{
    LONG_PTR left;
    void (*destroy)(void*) = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_objectLock);
        ObjectEntry& entry = FindLocked(call, object);
        left = --entry.references;
        if (left == 0) {
            destroy = entry.destroy;
            g_objects.erase(object);
        }
    }
    if (destroy != nullptr) {
        destroy(object);
    }
    return left;
}

// A handle's hold on a referenced object: one reference, and one of the
// object's handle count, dropped when the handle closes.
class ObjectHandle final : public km::HandleObject
{
public:
    ObjectHandle(void* object, ACCESS_MASK access)
        : HandleObject(km::HandleObjectType::KernelObject), m_object(object), m_access(access)
    {
    }

    ~ObjectHandle() override
    {
        void (*lastHandleClosed)(void*) = nullptr;
        {
            std::lock_guard<std::mutex> lock(g_objectLock);
            auto found = g_objects.find(m_object);
            if (found == g_objects.end()) {
                return; // forgotten by a machine reset
            }
            if (--found->second.handles == 0) {
                lastHandleClosed = found->second.lastHandleClosed;
            }
        }
        if (lastHandleClosed != nullptr) {
            lastHandleClosed(m_object);
        }
        DropReference("CloseHandle", m_object);
    }

    std::string Describe() const override
    {
        char line[96];
        std::lock_guard<std::mutex> lock(g_objectLock);
        auto found = g_objects.find(m_object);
        std::snprintf(line, sizeof line, "%s object %p",
                      found == g_objects.end() ? "freed" : KindName(found->second.kind), m_object);
        return line;
    }

    void* Object() const { return m_object; }
    ACCESS_MASK Access() const { return m_access; }

private:
    void* m_object;
    ACCESS_MASK m_access;
};

} // namespace

POBJECT_TYPE* ExEventObjectType = &g_eventType;
POBJECT_TYPE* PsProcessType = &g_processType;
POBJECT_TYPE* PsThreadType = &g_threadType;
POBJECT_TYPE* IoFileObjectType = &g_fileType;

namespace km {

void InsertObject(void* object, ObjectKind kind, void (*destroy)(void* object),
                  void (*lastHandleClosed)(void* object))
{
    std::lock_guard<std::mutex> lock(g_objectLock);
    g_objects[object] = ObjectEntry{kind, 1, 0, destroy, lastHandleClosed};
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

POBJECT_TYPE ObjectTypeOf(ObjectKind kind)
{
    return &g_types[static_cast<int>(kind)];
}

HANDLE InsertObjectHandle(void* object, ACCESS_MASK access, bool kernelHandle, const char* openedBy)
{
    {
        std::lock_guard<std::mutex> lock(g_objectLock);
        ObjectEntry& entry = FindLocked(openedBy, object);
        ++entry.references;
        ++entry.handles;
    }
    return InsertHandle(std::make_shared<ObjectHandle>(object, access), kernelHandle, openedBy);
}

HANDLE CreateHandle(void* object, const char* openedBy)
{
    return InsertObjectHandle(object, GENERIC_ALL, true, openedBy);
}

NTSTATUS ReferenceObjectByHandle(HANDLE handle, ACCESS_MASK desiredAccess, POBJECT_TYPE type,
                                 KPROCESSOR_MODE mode, PVOID* object, ACCESS_MASK* granted)
{
    *object = nullptr;
    // User mode never reaches the System process's table.
    if (mode == UserMode && IsKernelHandle(handle)) {
        return STATUS_INVALID_HANDLE;
    }
    std::shared_ptr<HandleObject> found = FindHandle(handle);
    if (found == nullptr || found->Type() != HandleObjectType::KernelObject) {
        return found == nullptr ? STATUS_INVALID_HANDLE : STATUS_OBJECT_TYPE_MISMATCH;
    }
    const auto& held = static_cast<const ObjectHandle&>(*found);
    std::lock_guard<std::mutex> lock(g_objectLock);
    ObjectEntry& entry = FindLocked("ObReferenceObjectByHandle", held.Object());
    if (type != nullptr && type->kind != entry.kind) {
        return STATUS_OBJECT_TYPE_MISMATCH;
    }
    if (mode == UserMode && (desiredAccess & ~held.Access()) != 0) {
        return STATUS_ACCESS_DENIED;
    }
    ++entry.references;
    *object = held.Object();
    if (granted != nullptr) {
        *granted = held.Access();
    }
    return STATUS_SUCCESS;
}

NTSTATUS CloseProcessHandle(HANDLE handle)
{
    if (IsKernelHandle(handle)) {
        return STATUS_INVALID_HANDLE;
    }
    return RemoveHandle(handle) ? STATUS_SUCCESS : STATUS_INVALID_HANDLE;
}

void ResetObjects()
{
    std::unordered_map<const void*, ObjectEntry> dropped;
    {
        std::lock_guard<std::mutex> lock(g_objectLock);
        dropped.swap(g_objects);
        g_objects[SystemProcess()] = ObjectEntry{ObjectKind::Process, 1, 0, nullptr, nullptr};
    }
    // Events, user processes and files are the object manager's own memory
    // (a file freed without a close going down); device objects and threads
    // are released by the I/O manager's own reset.
    for (auto& [object, entry] : dropped) {
        void* body = const_cast<void*>(object);
        if (entry.kind == ObjectKind::File) {
            FreeFileAtReset(body);
        } else if ((entry.kind == ObjectKind::Event || entry.kind == ObjectKind::Process) &&
                   object != SystemProcess()) {
            entry.destroy(body);
        }
    }
}

void CollectObjectProblems(std::vector<std::string>& problems)
{
    std::lock_guard<std::mutex> lock(g_objectLock);
    char line[200];
    for (const auto& [object, entry] : g_objects) {
        if (entry.kind == ObjectKind::Device ||
            (entry.kind == ObjectKind::Process && object == SystemProcess())) {
            continue;
        }
        std::snprintf(line, sizeof line,
                      "%s object %p still exists with %ld reference(s) and %ld handle(s)",
                      KindName(entry.kind), object, entry.references, entry.handles);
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
    return DropReference("ObDereferenceObject", Object);
}

NTSTATUS NTAPI ObReferenceObjectByHandle(HANDLE Handle, ACCESS_MASK DesiredAccess,
                                         POBJECT_TYPE ObjectType, KPROCESSOR_MODE AccessMode,
                                         PVOID* Object,
                                         POBJECT_HANDLE_INFORMATION HandleInformation)
{
    km::RequirePassiveLevel("ObReferenceObjectByHandle");
    ACCESS_MASK granted = 0;
    const NTSTATUS status = km::ReferenceObjectByHandle(Handle, DesiredAccess, ObjectType,
                                                        AccessMode, Object, &granted);
    if (NT_SUCCESS(status) && HandleInformation != nullptr) {
        HandleInformation->HandleAttributes = 0;
        HandleInformation->GrantedAccess = granted;
    }
    return status;
}

namespace sim {

long ObjectReferenceCount(const void* object)
{
    return km::ObjectReferences(object);
}

std::vector<std::string> LiveObjects()
{
    std::vector<std::string> problems;
    km::CollectObjectProblems(problems);
    return problems;
}

} // namespace sim
