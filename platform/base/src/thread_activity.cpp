// The activity of simulated user threads: one lock and one condition
// variable, signalled whenever a thread blocks or ends.
#include <base/thread_activity.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace base {
namespace {

std::mutex g_activityLock;
std::condition_variable g_activityChanged;
std::vector<ActiveThread*> g_threads;

thread_local ActiveThread* t_current = nullptr;

bool AllBlockedLocked(const ActiveThread* caller)
{
    return std::all_of(g_threads.begin(), g_threads.end(), [caller](const ActiveThread* thread) {
        return thread == caller || thread->blocked;
    });
}

} // namespace

void ThreadStarted(ActiveThread* thread)
{
    std::lock_guard<std::mutex> lock(g_activityLock);
    thread->blocked = false;
    g_threads.push_back(thread);
}

void ThreadEnded(ActiveThread* thread)
{
    {
        std::lock_guard<std::mutex> lock(g_activityLock);
        g_threads.erase(std::remove(g_threads.begin(), g_threads.end(), thread), g_threads.end());
    }
    g_activityChanged.notify_all();
}

void BindCurrentThread(ActiveThread* thread)
{
    t_current = thread;
}

ActiveThread* CurrentActiveThread()
{
    return t_current;
}

void MarkBlocked(ActiveThread* thread)
{
    if (thread == nullptr) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(g_activityLock);
        thread->blocked = true;
    }
    g_activityChanged.notify_all();
}

void MarkRunnable(ActiveThread* thread)
{
    if (thread == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> lock(g_activityLock);
    thread->blocked = false;
}

bool AwaitThreadsBlocked(std::chrono::steady_clock::duration limit, std::string* running)
{
    const ActiveThread* caller = t_current;
    std::unique_lock<std::mutex> lock(g_activityLock);
    if (g_activityChanged.wait_for(lock, limit, [caller] { return AllBlockedLocked(caller); })) {
        return true;
    }
    running->clear();
    for (const ActiveThread* thread : g_threads) {
        if (thread != caller && !thread->blocked) {
            running->append(running->empty() ? "" : ", ").append(thread->name);
        }
    }
    return false;
}

void ForgetActiveThreads()
{
    std::lock_guard<std::mutex> lock(g_activityLock);
    g_threads.clear();
}

} // namespace base
