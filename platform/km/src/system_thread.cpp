// System threads: a host thread per PsCreateSystemThread, starting at
// PASSIVE_LEVEL; its thread object is a dispatcher object that signals when
// the thread ends, referenced by the handle and by the running thread.
#include "dispatcher.h"
#include "io_state.h"
#include "thread_state.h"

#include <sim/verifier.h>

#include <atomic>

#include <pthread.h>

struct _KTHREAD
{
    DISPATCHER_HEADER Header;
};

struct _ETHREAD
{
    _KTHREAD Tcb;
    PKSTART_ROUTINE startRoutine;
    PVOID startContext;
};

namespace {

constexpr UCHAR kThreadSize = sizeof(_KTHREAD) / sizeof(LONG);

std::atomic<ULONG_PTR> g_nextThreadId{4};
thread_local PETHREAD t_systemThread = nullptr;

void DestroyThread(void* object)
{
    delete static_cast<PETHREAD>(object);
}

[[noreturn]] void EndThisThread()
{
    PETHREAD thread = t_systemThread;
    t_systemThread = nullptr;
    {
        // A waiter returns only once the running thread's own reference is
        // gone, so it finds the object as the thread left it.
        std::lock_guard<std::mutex> lock(km::g_dispatcherLock);
        km::SignalLocked(&thread->Tcb.Header);
        ObDereferenceObject(thread);
    }
    pthread_exit(nullptr);
}

void* ThreadMain(void* argument)
{
    t_systemThread = static_cast<PETHREAD>(argument);
    t_systemThread->startRoutine(t_systemThread->startContext);
    // Returning from the start routine ends the thread as
    // PsTerminateSystemThread(STATUS_SUCCESS) would.
    EndThisThread();
}

} // namespace

NTSTATUS NTAPI PsCreateSystemThread(PHANDLE ThreadHandle, ULONG DesiredAccess,
                                    POBJECT_ATTRIBUTES ObjectAttributes, HANDLE ProcessHandle,
                                    PCLIENT_ID ClientId, PKSTART_ROUTINE StartRoutine,
                                    PVOID StartContext)
{
    UNREFERENCED_PARAMETER(DesiredAccess);
    UNREFERENCED_PARAMETER(ObjectAttributes);
    UNREFERENCED_PARAMETER(ProcessHandle);
    km::CheckIrqlAtMost("PsCreateSystemThread", PASSIVE_LEVEL);
    auto* thread = new _ETHREAD{};
    km::InitializeHeader(thread->Tcb.Header, km::kThreadObject, kThreadSize, false);
    thread->startRoutine = StartRoutine;
    thread->startContext = StartContext;
    km::InsertObject(thread, km::ObjectKind::Thread, &DestroyThread);
    *ThreadHandle = km::CreateHandle(thread, "PsCreateSystemThread");
    if (ClientId != nullptr) {
        ClientId->UniqueProcess = reinterpret_cast<HANDLE>(4); // the System process
        ClientId->UniqueThread = reinterpret_cast<HANDLE>(g_nextThreadId.fetch_add(4));
    }
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t host;
    const int failed = pthread_create(&host, &attributes, &ThreadMain, thread);
    pthread_attr_destroy(&attributes);
    if (failed != 0) {
        ZwClose(*ThreadHandle);
        ObDereferenceObject(thread);
        *ThreadHandle = nullptr;
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    return STATUS_SUCCESS;
}

NTSTATUS NTAPI PsTerminateSystemThread(NTSTATUS ExitStatus)
{
    UNREFERENCED_PARAMETER(ExitStatus);
    if (t_systemThread == nullptr) {
        sim::ReportViolation(sim::Rule::SimulationMisuse, "PsTerminateSystemThread",
                             "called on a thread PsCreateSystemThread did not start");
    }
    km::CheckIrqlAtMost("PsTerminateSystemThread", PASSIVE_LEVEL);
    EndThisThread();
}
