// I/O work items on the system worker threads. A worker runs one item at a
// time at PASSIVE_LEVEL; when every worker is busy another starts, so an
// item that waits never holds up the others.
#include "deferred_state.h"
#include "io_state.h"
#include "thread_state.h"

#include <sim/dpc.h>
#include <sim/pool.h>
#include <sim/verifier.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

struct _IO_WORKITEM
{
    PDEVICE_OBJECT device;
    PIO_WORKITEM_ROUTINE routine;
    PVOID context;
    bool queued;
};

namespace {

constexpr ULONG kWorkItemTag = sim::PoolTag("IoWk");

struct Workers
{
    std::mutex lock;
    std::condition_variable work;
    std::condition_variable idle;
    std::deque<PIO_WORKITEM> queue;
    std::vector<std::thread> threads;
    SIZE_T waiting = 0; // workers waiting for an item
    SIZE_T running = 0;
    bool stopping = false;

    ~Workers()
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            stopping = true;
        }
        work.notify_all();
        for (std::thread& thread : threads) {
            thread.join();
        }
    }
};

Workers& TheWorkers()
{
    static Workers workers;
    return workers;
}

void RunWorkItems()
{
    Workers& workers = TheWorkers();
    std::unique_lock<std::mutex> guard(workers.lock);
    for (;;) {
        ++workers.waiting;
        workers.work.wait(guard, [&] { return workers.stopping || !workers.queue.empty(); });
        --workers.waiting;
        if (workers.stopping) {
            return;
        }
        PIO_WORKITEM item = workers.queue.front();
        workers.queue.pop_front();
        // The item may be queued again (or freed) from its own routine.
        item->queued = false;
        const PDEVICE_OBJECT device = item->device;
        const PIO_WORKITEM_ROUTINE routine = item->routine;
        PVOID const context = item->context;
        ++workers.running;
        guard.unlock();

        routine(device, context);
        km::CheckIrqlAtMost("work item return", PASSIVE_LEVEL);
        ObDereferenceObject(device);

        guard.lock();
        --workers.running;
        workers.idle.notify_all();
    }
}

void CheckNotQueued(const char* call, PIO_WORKITEM item)
{
    std::lock_guard<std::mutex> guard(TheWorkers().lock);
    if (item->queued) {
        sim::ReportViolation(sim::Rule::WorkItemQueued, call, "work item %p is still queued",
                             static_cast<void*>(item));
    }
}

} // namespace

namespace km {

void ResetWorkItems()
{
    Workers& workers = TheWorkers();
    std::unique_lock<std::mutex> guard(workers.lock);
    workers.queue.clear();
    workers.idle.wait(guard, [&] { return workers.running == 0; });
}

void CollectWorkItemProblems(std::vector<std::string>& problems)
{
    Workers& workers = TheWorkers();
    std::lock_guard<std::mutex> guard(workers.lock);
    if (!workers.queue.empty() || workers.running != 0) {
        problems.push_back(std::to_string(workers.queue.size()) + " work item(s) queued and " +
                           std::to_string(workers.running) + " running");
    }
}

} // namespace km

PIO_WORKITEM NTAPI IoAllocateWorkItem(PDEVICE_OBJECT DeviceObject)
{
    km::CheckIrqlAtMost("IoAllocateWorkItem", DISPATCH_LEVEL);
    km::CheckDeviceObject("IoAllocateWorkItem", DeviceObject);
    auto* item = static_cast<PIO_WORKITEM>(
        ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(_IO_WORKITEM), kWorkItemTag));
    if (item != nullptr) {
        *item = _IO_WORKITEM{DeviceObject, nullptr, nullptr, false};
    }
    return item;
}

VOID NTAPI IoFreeWorkItem(PIO_WORKITEM IoWorkItem)
{
    km::CheckIrqlAtMost("IoFreeWorkItem", DISPATCH_LEVEL);
    CheckNotQueued("IoFreeWorkItem", IoWorkItem);
    ExFreePoolWithTag(IoWorkItem, kWorkItemTag);
}

VOID NTAPI IoQueueWorkItem(PIO_WORKITEM IoWorkItem, PIO_WORKITEM_ROUTINE WorkerRoutine,
                           WORK_QUEUE_TYPE QueueType, PVOID Context)
{
    UNREFERENCED_PARAMETER(QueueType);
    km::CheckIrqlAtMost("IoQueueWorkItem", DISPATCH_LEVEL);
    CheckNotQueued("IoQueueWorkItem", IoWorkItem);
    // The device (and so its driver) stays until the routine has run.
    ObReferenceObject(IoWorkItem->device);
    Workers& workers = TheWorkers();
    {
        std::lock_guard<std::mutex> guard(workers.lock);
        IoWorkItem->routine = WorkerRoutine;
        IoWorkItem->context = Context;
        IoWorkItem->queued = true;
        workers.queue.push_back(IoWorkItem);
        if (workers.waiting < workers.queue.size()) {
            workers.threads.emplace_back(&RunWorkItems);
        }
    }
    workers.work.notify_one();
}

namespace sim {

void WaitForWorkItems()
{
    Workers& workers = TheWorkers();
    std::unique_lock<std::mutex> guard(workers.lock);
    workers.idle.wait(guard, [&] { return workers.queue.empty() && workers.running == 0; });
}

} // namespace sim
