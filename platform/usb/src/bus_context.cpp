// In virtual time the clock's listener hands each advance to the bus thread
// and waits until the frames it passed have run, so a test that advances
// the clock sees every completion of that time; in real time the thread
// sleeps until the next frame ends.
#include "bus_context.h"

#include <base/clock_source.h>

#include <wdm.h>

#include <atomic>
#include <condition_variable>
#include <thread>

namespace usb {
namespace {

constexpr int64_t kFrameNs = 1000000;

void (*g_complete)(void* request, NTSTATUS status) = nullptr;
std::thread g_thread;
std::atomic<std::thread::id> g_threadId;
bool g_running = false;
bool g_stopping = false;
std::condition_variable g_wake;
std::condition_variable g_caughtUp;

void RunDueFrames(std::unique_lock<std::mutex>& lock)
{
    std::vector<Completion> done;
    while (Bus().RunNextFrame(ClockFrame(), done)) {
        lock.unlock();
        DeliverCompletions(done);
        done.clear();
        lock.lock();
    }
    g_caughtUp.notify_all();
}

void BusThread()
{
    std::unique_lock<std::mutex> lock(BusLock());
    while (!g_stopping) {
        RunDueFrames(lock);
        if (g_stopping) {
            break;
        }
        if (base::ClockIsVirtual()) {
            g_wake.wait(lock);
        } else {
            const int64_t nextEnd = (static_cast<int64_t>(Bus().LastFrameRun()) + 2) * kFrameNs;
            g_wake.wait_until(lock, base::RealTimeAt(nextEnd));
        }
    }
}

void OnClockChanged()
{
    if (std::this_thread::get_id() == g_threadId) {
        return; // a completion stalled the clock: the bus loop catches up itself
    }
    std::unique_lock<std::mutex> lock(BusLock());
    if (!g_running) {
        return;
    }
    g_wake.notify_all();
    if (!base::ClockIsVirtual()) {
        return;
    }
    const ULONG target = ClockFrame();
    g_caughtUp.wait(lock, [target] {
        return g_stopping || static_cast<LONG>(target - (Bus().LastFrameRun() + 1)) <= 0;
    });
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

void StartBusContext()
{
    // Added on first use: a static registration could run before the
    // clock's own list of listeners is constructed.
    static const bool listenerAdded = (base::AddClockListener(&OnClockChanged), true);
    (void)listenerAdded;
    std::lock_guard<std::mutex> lock(BusLock());
    if (g_running) {
        return;
    }
    g_stopping = false;
    g_running = true;
    g_thread = std::thread(BusThread);
    g_threadId = g_thread.get_id();
}

void StopBusContext()
{
    {
        std::lock_guard<std::mutex> lock(BusLock());
        if (!g_running) {
            return;
        }
        g_stopping = true;
        g_wake.notify_all();
        g_caughtUp.notify_all();
    }
    g_thread.join();
    std::lock_guard<std::mutex> lock(BusLock());
    g_running = false;
    g_threadId = std::thread::id();
}

} // namespace usb
