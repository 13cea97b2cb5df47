// The machine's DPC processor: a host thread that runs queued DPCs one at a
// time at DISPATCH_LEVEL, never on the stack of the routine that queued
// them.
#include "deferred_state.h"
#include "io_state.h"
#include "thread_state.h"

#include <base/scheduler.h>

#include <sim/dpc.h>
#include <sim/verifier.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_set>

namespace {

constexpr UCHAR kDpcObject = 19; // as Windows numbers it

struct Queued
{
    PRKDPC dpc;
    uint64_t ticket;
};

struct DpcProcessor
{
    std::mutex lock;
    std::condition_variable work;
    std::condition_variable idle;
    std::deque<Queued> queue;
    std::unordered_set<uint64_t> outstanding; // tickets queued or running
    uint64_t nextTicket = 1;
    uint64_t ran = 0;
    bool running = false;
    bool stopping = false;
    // Mirrors of the state above, for the spin before a sleep.
    std::atomic<bool> hasWork{false};
    std::atomic<bool> idleNow{true};
    std::thread thread;

    ~DpcProcessor()
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            stopping = true;
            hasWork.store(true, std::memory_order_release);
        }
        work.notify_all();
        if (thread.joinable()) {
            thread.join();
        }
    }
};

DpcProcessor& TheProcessor()
{
    static DpcProcessor processor;
    return processor;
}

// A handoff to or from the DPC processor first spins this long: a caller
// that queues a DPC every simulated millisecond would otherwise pay two
// thread wake-ups for each.
constexpr auto kSpinBeforeSleep = std::chrono::microseconds(50);

template <typename Ready> void SpinBriefly(Ready ready)
{
    const auto end = std::chrono::steady_clock::now() + kSpinBeforeSleep;
    while (!ready() && std::chrono::steady_clock::now() < end) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#else
        std::this_thread::yield();
#endif
    }
}

// With the processor's lock held, after the queue or `running` changed.
void PublishLocked(DpcProcessor& processor)
{
    processor.hasWork.store(processor.stopping || !processor.queue.empty(),
                            std::memory_order_release);
    processor.idleNow.store(processor.queue.empty() && !processor.running,
                            std::memory_order_release);
}

thread_local bool t_onDpcProcessor = false;
thread_local std::vector<uint64_t> t_queuedTickets;

void RunDpcs()
{
    t_onDpcProcessor = true;
    DpcProcessor& processor = TheProcessor();
    std::unique_lock<std::mutex> guard(processor.lock);
    for (;;) {
        if (processor.queue.empty() && !processor.stopping) {
            guard.unlock();
            SpinBriefly([&] { return processor.hasWork.load(std::memory_order_acquire); });
            guard.lock();
        }
        processor.work.wait(guard, [&] { return processor.stopping || !processor.queue.empty(); });
        if (processor.stopping) {
            return;
        }
        const Queued next = processor.queue.front();
        processor.queue.pop_front();
        PRKDPC dpc = next.dpc;
        dpc->DpcData = nullptr;
        const PKDEFERRED_ROUTINE routine = dpc->DeferredRoutine;
        PVOID const context = dpc->DeferredContext;
        PVOID const argument1 = dpc->SystemArgument1;
        PVOID const argument2 = dpc->SystemArgument2;
        processor.running = true;
        PublishLocked(processor);
        guard.unlock();

        km::ThisThread().irql = DISPATCH_LEVEL;
        routine(dpc, context, argument1, argument2);
        // A routine that returns holding a spin lock leaves it held on its
        // processor for good.
        km::LowerIrql("DPC routine return", PASSIVE_LEVEL);

        guard.lock();
        processor.running = false;
        processor.outstanding.erase(next.ticket);
        ++processor.ran;
        PublishLocked(processor);
        processor.idle.notify_all();
    }
}

// With the processor's lock held.
void StartLocked(DpcProcessor& processor)
{
    if (!processor.thread.joinable()) {
        processor.thread = std::thread(&RunDpcs);
    }
}

bool IsIdleLocked(const DpcProcessor& processor)
{
    return processor.queue.empty() && !processor.running;
}

void WaitForTickets(std::vector<uint64_t>& tickets)
{
    DpcProcessor& processor = TheProcessor();
    SpinBriefly([&] { return processor.idleNow.load(std::memory_order_acquire); });
    std::unique_lock<std::mutex> guard(processor.lock);
    processor.idle.wait(guard, [&] {
        return std::none_of(tickets.begin(), tickets.end(), [&](uint64_t ticket) {
            return processor.outstanding.count(ticket) != 0;
        });
    });
    tickets.clear();
}

void CheckDpc(const char* call, PRKDPC dpc)
{
    if (dpc == nullptr || dpc->Type != kDpcObject || dpc->DeferredRoutine == nullptr) {
        sim::ReportViolation(sim::Rule::ObjectNotInitialized, call, "%p is not an initialised DPC",
                             static_cast<void*>(dpc));
    }
}

void SettleDpcs()
{
    if (!km::OnDpcProcessor() && km::ThisThread().irql < DISPATCH_LEVEL) {
        km::WaitForDpcProcessorIdle();
    }
}

const bool g_settleHookAdded = (base::AddSettleHook(&SettleDpcs), true);

} // namespace

namespace km {

uint64_t QueueDpc(PRKDPC dpc, PVOID argument1, PVOID argument2)
{
    DpcProcessor& processor = TheProcessor();
    uint64_t ticket;
    {
        std::lock_guard<std::mutex> guard(processor.lock);
        if (dpc->DpcData != nullptr) {
            return 0;
        }
        dpc->SystemArgument1 = argument1;
        dpc->SystemArgument2 = argument2;
        dpc->DpcData = &processor;
        ticket = processor.nextTicket++;
        if (dpc->Importance == HighImportance) {
            processor.queue.push_front({dpc, ticket});
        } else {
            processor.queue.push_back({dpc, ticket});
        }
        PublishLocked(processor);
        processor.outstanding.insert(ticket);
        StartLocked(processor);
    }
    processor.work.notify_one();
    return ticket;
}

bool OnDpcProcessor()
{
    return t_onDpcProcessor;
}

void RunOwnDpcsBeforeLowering(KIRQL newIrql)
{
    if (newIrql < DISPATCH_LEVEL && !t_queuedTickets.empty() && !t_onDpcProcessor) {
        WaitForTickets(t_queuedTickets);
    }
}

void CheckNoQueuedDpcIn(const char* call, const void* start, SIZE_T size)
{
    DpcProcessor& processor = TheProcessor();
    std::lock_guard<std::mutex> guard(processor.lock);
    for (const Queued& queued : processor.queue) {
        const auto* at = reinterpret_cast<const char*>(queued.dpc);
        if (at >= start && at < static_cast<const char*>(start) + size) {
            sim::ReportViolation(sim::Rule::TimerOrDpcInFreedPool, call,
                                 "block %p (%zu bytes) holds DPC %p, still queued", start, size,
                                 static_cast<void*>(queued.dpc));
        }
    }
}

void WaitForDpcProcessorIdle()
{
    DpcProcessor& processor = TheProcessor();
    SpinBriefly([&] { return processor.idleNow.load(std::memory_order_acquire); });
    std::unique_lock<std::mutex> guard(processor.lock);
    processor.idle.wait(guard, [&] { return IsIdleLocked(processor); });
}

void ResetDpcs()
{
    DpcProcessor& processor = TheProcessor();
    std::unique_lock<std::mutex> guard(processor.lock);
    // The queued DPCs may lie in memory the test has given up: forget them.
    processor.queue.clear();
    PublishLocked(processor);
    processor.idle.wait(guard, [&] { return !processor.running; });
    processor.outstanding.clear();
    processor.ran = 0;
    processor.idle.notify_all();
    t_queuedTickets.clear();
}

void CollectDpcProblems(std::vector<std::string>& problems)
{
    DpcProcessor& processor = TheProcessor();
    std::lock_guard<std::mutex> guard(processor.lock);
    char line[160];
    for (const Queued& queued : processor.queue) {
        std::snprintf(line, sizeof line, "DPC %p (routine %p) is still queued",
                      static_cast<void*>(queued.dpc),
                      reinterpret_cast<void*>(queued.dpc->DeferredRoutine));
        problems.push_back(line);
    }
    if (processor.running) {
        problems.push_back("a DPC routine is still running");
    }
}

} // namespace km

VOID NTAPI KeInitializeDpc(PRKDPC Dpc, PKDEFERRED_ROUTINE DeferredRoutine, PVOID DeferredContext)
{
    RtlZeroMemory(Dpc, sizeof(*Dpc));
    Dpc->Type = kDpcObject;
    Dpc->Importance = MediumImportance;
    Dpc->DeferredRoutine = DeferredRoutine;
    Dpc->DeferredContext = DeferredContext;
}

VOID NTAPI KeSetImportanceDpc(PRKDPC Dpc, KDPC_IMPORTANCE Importance)
{
    CheckDpc("KeSetImportanceDpc", Dpc);
    Dpc->Importance = static_cast<UCHAR>(Importance);
}

BOOLEAN NTAPI KeInsertQueueDpc(PRKDPC Dpc, PVOID SystemArgument1, PVOID SystemArgument2)
{
    CheckDpc("KeInsertQueueDpc", Dpc);
    const uint64_t ticket = km::QueueDpc(Dpc, SystemArgument1, SystemArgument2);
    if (ticket == 0) {
        return FALSE;
    }
    if (!km::OnDpcProcessor()) {
        t_queuedTickets.push_back(ticket);
        km::RunOwnDpcsBeforeLowering(km::ThisThread().irql);
    }
    return TRUE;
}

BOOLEAN NTAPI KeRemoveQueueDpc(PRKDPC Dpc)
{
    CheckDpc("KeRemoveQueueDpc", Dpc);
    DpcProcessor& processor = TheProcessor();
    std::lock_guard<std::mutex> guard(processor.lock);
    auto queued = std::find_if(processor.queue.begin(), processor.queue.end(),
                               [Dpc](const Queued& entry) { return entry.dpc == Dpc; });
    if (queued == processor.queue.end()) {
        return FALSE;
    }
    processor.outstanding.erase(queued->ticket);
    processor.queue.erase(queued);
    PublishLocked(processor);
    Dpc->DpcData = nullptr;
    processor.idle.notify_all();
    return TRUE;
}

VOID NTAPI KeFlushQueuedDpcs(VOID)
{
    km::CheckIrqlAtMost("KeFlushQueuedDpcs", PASSIVE_LEVEL);
    km::WaitForDpcProcessorIdle();
}

namespace sim {

void RunDpcsUntilIdle()
{
    if (km::OnDpcProcessor()) {
        sim::ReportViolation(sim::Rule::SimulationMisuse, "sim::RunDpcsUntilIdle",
                             "called from a DPC routine, which would wait for itself");
    }
    km::WaitForDpcProcessorIdle();
}

SIZE_T QueuedDpcs()
{
    DpcProcessor& processor = TheProcessor();
    std::lock_guard<std::mutex> guard(processor.lock);
    return processor.queue.size();
}

uint64_t DpcsRun()
{
    DpcProcessor& processor = TheProcessor();
    std::lock_guard<std::mutex> guard(processor.lock);
    return processor.ran;
}

} // namespace sim
