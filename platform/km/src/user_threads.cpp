// Thread objects of user-mode threads, and waits on the objects user-mode
// handles name. A thread object is a dispatcher object of the thread type;
// kernel code that references one as a thread sees a signalled header once
// it has ended, as it would a system thread.
#include "dispatcher.h"
#include "object_table.h"
#include "system_call.h"

#include <km/user_threads.h>

#include <algorithm>
#include <array>

namespace {

struct UserThreadObject
{
    DISPATCHER_HEADER header;
    void* context;
    void (*release)(void* context);
};

constexpr UCHAR kUserThreadSize = sizeof(UserThreadObject) / sizeof(LONG);
constexpr std::uint32_t kMaximumWaitObjects = 64;

void DestroyUserThread(void* object)
{
    auto* thread = static_cast<UserThreadObject*>(object);
    thread->release(thread->context);
    delete thread;
}

} // namespace

namespace km::user {

Status CreateThreadObject(std::uint32_t access, void* context, void (*release)(void*),
                          void** handle, void** running)
{
    SystemCall call("CreateThread");
    auto* thread = new UserThreadObject{{}, context, release};
    km::InitializeHeader(thread->header, km::kThreadObject, kUserThreadSize, false);
    km::InsertObject(thread, ObjectKind::Thread, &DestroyUserThread);
    *handle = km::InsertObjectHandle(thread, access, false, "CreateThread");
    // The object's first reference is the running thread's.
    *running = thread;
    return STATUS_SUCCESS;
}

void ThreadObjectEnded(void* running)
{
    auto* thread = static_cast<UserThreadObject*>(running);
    // A waiter returns only once the running thread's reference is gone, so
    // it finds the object as the thread left it.
    std::lock_guard<std::mutex> lock(km::g_dispatcherLock);
    km::SignalLocked(&thread->header);
    ObDereferenceObject(thread);
}

Status UseThreadContext(void* handle, std::uint32_t access,
                        const std::function<void(void* context)>& use)
{
    SystemCall call("a thread call");
    PVOID object = nullptr;
    const NTSTATUS status =
        km::ReferenceObjectByHandle(handle, access, *PsThreadType, UserMode, &object, nullptr);
    if (!NT_SUCCESS(status)) {
        return status == STATUS_OBJECT_TYPE_MISMATCH ? STATUS_INVALID_HANDLE : status;
    }
    use(static_cast<UserThreadObject*>(object)->context);
    ObDereferenceObject(object);
    return STATUS_SUCCESS;
}

Status WaitForObjects(void* const* handles, std::uint32_t count, bool waitAll,
                      std::int64_t deadlineNs)
{
    SystemCall call("WaitForMultipleObjects");
    if (count == 0 || count > kMaximumWaitObjects) {
        return STATUS_INVALID_PARAMETER;
    }
    // The wait holds its own references, so a handle closed meanwhile
    // cannot free an object under it.
    std::array<DISPATCHER_HEADER*, kMaximumWaitObjects> objects{};
    NTSTATUS status = STATUS_SUCCESS;
    std::uint32_t referenced = 0;
    for (; referenced < count; ++referenced) {
        PVOID object = nullptr;
        status = km::ReferenceObjectByHandle(handles[referenced], SYNCHRONIZE, nullptr, UserMode,
                                             &object, nullptr);
        if (!NT_SUCCESS(status)) {
            break;
        }
        objects[referenced] = static_cast<DISPATCHER_HEADER*>(object);
        if (!km::IsObjectOfKind(object, ObjectKind::Event) &&
            !km::IsObjectOfKind(object, ObjectKind::Thread)) {
            status = STATUS_INVALID_HANDLE;
            ++referenced;
            break;
        }
    }
    if (NT_SUCCESS(status) && waitAll) {
        std::array<DISPATCHER_HEADER*, kMaximumWaitObjects> sorted = objects;
        std::sort(sorted.begin(), sorted.begin() + count);
        if (std::adjacent_find(sorted.begin(), sorted.begin() + count) != sorted.begin() + count) {
            status = STATUS_INVALID_PARAMETER;
        }
    }
    if (NT_SUCCESS(status)) {
        status = km::WaitForObjects(objects.data(), count, waitAll, deadlineNs);
    }
    for (std::uint32_t i = 0; i < referenced; ++i) {
        ObDereferenceObject(objects[i]);
    }
    return status;
}

} // namespace km::user
