// Deadlines on the machine's clock, called in order by the virtual clock's
// advances or by a host thread that follows the real clock.
#include <base/clock_source.h>
#include <base/scheduler.h>

#include "clock_internal.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace base {
namespace {

struct Entry
{
    ScheduledCall call;
    void* context;
};

// Ordered by (deadline, id): ids grow, so equal deadlines keep their order.
using Key = std::pair<int64_t, uint64_t>;

struct Scheduler
{
    std::mutex lock;
    std::condition_variable changed;
    std::map<Key, Entry> entries;
    std::unordered_map<uint64_t, int64_t> deadlines;
    uint64_t nextId = 1;
    std::vector<void (*)()> settleHooks;
    bool stopping = false;
    std::thread realTimeThread;

    ~Scheduler()
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            stopping = true;
        }
        changed.notify_all();
        if (realTimeThread.joinable()) {
            realTimeThread.join();
        }
    }
};

Scheduler& TheScheduler()
{
    static Scheduler scheduler;
    return scheduler;
}

// With the lock held: takes the earliest entry due by `limitNs`.
bool TakeDueLocked(Scheduler& scheduler, int64_t limitNs, int64_t& deadline, Entry& entry,
                   uint64_t& id)
{
    if (scheduler.entries.empty() || scheduler.entries.begin()->first.first > limitNs) {
        return false;
    }
    auto first = scheduler.entries.begin();
    deadline = first->first.first;
    id = first->first.second;
    entry = first->second;
    scheduler.deadlines.erase(id);
    scheduler.entries.erase(first);
    return true;
}

void RealTimeLoop()
{
    Scheduler& scheduler = TheScheduler();
    std::unique_lock<std::mutex> guard(scheduler.lock);
    while (!scheduler.stopping) {
        if (ClockIsVirtual() || scheduler.entries.empty()) {
            scheduler.changed.wait(guard);
            continue;
        }
        int64_t deadline;
        Entry entry;
        uint64_t id;
        if (!TakeDueLocked(scheduler, ClockNowNs(), deadline, entry, id)) {
            scheduler.changed.wait_until(guard, RealTimeAt(scheduler.entries.begin()->first.first));
            continue;
        }
        guard.unlock();
        entry.call(entry.context, id);
        guard.lock();
    }
}

void RunSettleHooks()
{
    Scheduler& scheduler = TheScheduler();
    std::vector<void (*)()> hooks;
    {
        std::lock_guard<std::mutex> guard(scheduler.lock);
        hooks = scheduler.settleHooks;
    }
    for (auto hook : hooks) {
        hook();
    }
}

} // namespace

uint64_t ScheduleAt(int64_t clockNs, ScheduledCall call, void* context)
{
    Scheduler& scheduler = TheScheduler();
    uint64_t id;
    {
        std::lock_guard<std::mutex> guard(scheduler.lock);
        id = scheduler.nextId++;
        scheduler.entries[{clockNs, id}] = Entry{call, context};
        scheduler.deadlines[id] = clockNs;
    }
    scheduler.changed.notify_all();
    return id;
}

bool CancelScheduled(uint64_t id)
{
    Scheduler& scheduler = TheScheduler();
    std::lock_guard<std::mutex> guard(scheduler.lock);
    auto found = scheduler.deadlines.find(id);
    if (found == scheduler.deadlines.end()) {
        return false;
    }
    scheduler.entries.erase({found->second, id});
    scheduler.deadlines.erase(found);
    return true;
}

uint64_t ScheduledCount()
{
    Scheduler& scheduler = TheScheduler();
    std::lock_guard<std::mutex> guard(scheduler.lock);
    return scheduler.entries.size();
}

bool NextDeadline(int64_t* clockNs)
{
    Scheduler& scheduler = TheScheduler();
    std::lock_guard<std::mutex> guard(scheduler.lock);
    if (scheduler.entries.empty()) {
        return false;
    }
    *clockNs = scheduler.entries.begin()->first.first;
    return true;
}

void AddSettleHook(void (*hook)())
{
    Scheduler& scheduler = TheScheduler();
    std::lock_guard<std::mutex> guard(scheduler.lock);
    scheduler.settleHooks.push_back(hook);
}

// ---- what the clock calls (clock_internal.h)

bool RunNextDue(int64_t limitNs, void (*setClock)(int64_t deadlineNs))
{
    Scheduler& scheduler = TheScheduler();
    int64_t deadline;
    Entry entry;
    uint64_t id;
    {
        std::lock_guard<std::mutex> guard(scheduler.lock);
        if (!TakeDueLocked(scheduler, limitNs, deadline, entry, id)) {
            return false;
        }
    }
    setClock(deadline);
    entry.call(entry.context, id);
    RunSettleHooks();
    return true;
}

void SettleAfterAdvance()
{
    RunSettleHooks();
}

// The real-time thread runs only while the clock is real: back on the
// virtual clock it is joined, so that no host thread fires deadlines into a
// machine being reset or, at exit, into the layers' statics being destroyed.
void ClockModeChanged()
{
    Scheduler& scheduler = TheScheduler();
    std::thread finished;
    {
        std::lock_guard<std::mutex> guard(scheduler.lock);
        if (!ClockIsVirtual()) {
            if (!scheduler.realTimeThread.joinable()) {
                scheduler.stopping = false;
                scheduler.realTimeThread = std::thread(&RealTimeLoop);
            }
        } else if (scheduler.realTimeThread.joinable()) {
            scheduler.stopping = true;
            finished = std::move(scheduler.realTimeThread);
        }
    }
    scheduler.changed.notify_all();
    if (finished.joinable()) {
        finished.join();
    }
}

void ResetScheduler()
{
    Scheduler& scheduler = TheScheduler();
    std::lock_guard<std::mutex> guard(scheduler.lock);
    scheduler.entries.clear();
    scheduler.deadlines.clear();
}

} // namespace base
