// Each frame's end is a deadline on the machine's scheduler. Its call runs
// the frame under the bus lock, schedules the next frame and hands what
// finished to the bus's DPC. Below DISPATCH_LEVEL the call then waits until
// the DPC has completed them: the next frame runs only after the completion
// routines of this one, so a transfer they resubmit lands in the next frame,
// and an advance of the virtual clock returns with every completion of its
// time delivered. On the real clock the scheduler's thread makes the same
// calls at host time. A call at DISPATCH_LEVEL or on the DPC processor
// itself (a completion routine that stalls the clock) cannot wait; its
// completions follow in order once the DPC gets to them.
#include "frame_clock.h"

#include <base/clock_source.h>
#include <base/scheduler.h>

#include <sim/dpc.h>

#include <wdm.h>

#include <condition_variable>

namespace usb {
namespace {

constexpr int64_t kFrameNs = 1000000;

void (*g_complete)(void* request, NTSTATUS status) = nullptr;

// Guarded by the bus lock.
uint64_t g_scheduled = 0;          // the scheduler's id of the next frame's end, 0 when stopped
unsigned g_framesInCall = 0;       // frame calls between their run and their hand-over
std::vector<Completion> g_pending; // handed to the DPC, not yet taken by it
uint64_t g_batchesQueued = 0;
uint64_t g_batchesDone = 0;
std::condition_variable g_delivered;

KDPC g_completionDpc;
bool g_dpcInitialized = false;

int64_t FrameEndNs(ULONG frame)
{
    return (static_cast<int64_t>(frame) + 1) * kFrameNs;
}

VOID CompleteFrames(PKDPC, PVOID, PVOID, PVOID)
{
    std::unique_lock<std::mutex> lock(BusLock());
    while (!g_pending.empty()) {
        std::vector<Completion> done;
        done.swap(g_pending);
        const uint64_t through = g_batchesQueued;
        lock.unlock();
        for (const Completion& completion : done) {
            g_complete(completion.request, completion.status);
        }
        lock.lock();
        g_batchesDone = through;
        g_delivered.notify_all();
    }
}

void RunFrame(void*, uint64_t id)
{
    uint64_t batch = 0;
    {
        std::lock_guard<std::mutex> lock(BusLock());
        if (id != g_scheduled) {
            return; // stopped, or started again, meanwhile
        }
        const size_t before = g_pending.size();
        Bus().RunNextFrame(g_pending);
        g_scheduled = base::ScheduleAt(FrameEndNs(Bus().LastFrameRun() + 1), &RunFrame, nullptr);
        if (g_pending.size() == before) {
            return;
        }
        batch = ++g_batchesQueued;
        ++g_framesInCall;
    }
    KeInsertQueueDpc(&g_completionDpc, nullptr, nullptr);
    std::unique_lock<std::mutex> lock(BusLock());
    if (KeGetCurrentIrql() < DISPATCH_LEVEL) {
        g_delivered.wait(lock, [batch] { return g_batchesDone >= batch; });
    }
    --g_framesInCall;
    g_delivered.notify_all();
}

} // namespace

void SetRequestCompletion(void (*complete)(void* request, NTSTATUS status))
{
    g_complete = complete;
}

void DeliverCompletions(const std::vector<Completion>& done)
{
    if (done.empty() || g_complete == nullptr) {
        return;
    }
    KIRQL oldIrql;
    KeRaiseIrql(DISPATCH_LEVEL, &oldIrql);
    for (const Completion& completion : done) {
        g_complete(completion.request, completion.status);
    }
    KeLowerIrql(oldIrql);
}

ULONG ClockFrame()
{
    return static_cast<ULONG>(base::ClockNowNs() / kFrameNs);
}

void StartFrameClock()
{
    std::lock_guard<std::mutex> lock(BusLock());
    if (g_scheduled != 0) {
        return;
    }
    if (!g_dpcInitialized) {
        KeInitializeDpc(&g_completionDpc, &CompleteFrames, nullptr);
        g_dpcInitialized = true;
    }
    g_scheduled = base::ScheduleAt(FrameEndNs(Bus().LastFrameRun() + 1), &RunFrame, nullptr);
}

void StopFrameClock()
{
    std::lock_guard<std::mutex> lock(BusLock());
    if (g_scheduled != 0) {
        base::CancelScheduled(g_scheduled);
        g_scheduled = 0;
    }
}

void ResetFrameClock()
{
    StopFrameClock();
    {
        std::unique_lock<std::mutex> lock(BusLock());
        g_delivered.wait(lock, [] { return g_framesInCall == 0; });
        g_pending.clear();
    }
    // The completion running now finishes; then the DPC is no longer
    // queued and may be initialised afresh.
    sim::RunDpcsUntilIdle();
    std::lock_guard<std::mutex> lock(BusLock());
    g_batchesQueued = 0;
    g_batchesDone = 0;
    KeInitializeDpc(&g_completionDpc, &CompleteFrames, nullptr);
    g_dpcInitialized = true;
}

} // namespace usb
