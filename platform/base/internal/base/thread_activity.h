// Whether each simulated user thread is running or blocked in a wait of the
// stand-in, so that a test can let the threads settle before the clock moves.
// The thread that wakes a waiter marks it runnable at once, under the lock
// it signals with: between the signal and the waiter's own wake-up the
// machine does not look settled.
#pragma once

#include <chrono>
#include <string>

namespace base {

struct ActiveThread
{
    std::string name;
    // Guarded by the activity lock.
    bool blocked = false;
};

// Counts `thread` as a runnable simulated thread, until ThreadEnded.
void ThreadStarted(ActiveThread* thread);
void ThreadEnded(ActiveThread* thread);
// Makes `thread` the calling host thread's entry (null: none).
void BindCurrentThread(ActiveThread* thread);
// The calling host thread's entry, or null when it is no simulated thread.
ActiveThread* CurrentActiveThread();

// A waiter calls MarkBlocked with its wait's lock held, just before it
// sleeps; whoever wakes it calls MarkRunnable before it releases that lock.
// Both do nothing for null.
void MarkBlocked(ActiveThread* thread);
void MarkRunnable(ActiveThread* thread);

// Waits until every simulated thread (the caller's own entry aside) is
// blocked or has ended. False when `limit` of host time passed first, with
// the names of the threads still running.
bool AwaitThreadsBlocked(std::chrono::steady_clock::duration limit, std::string* running);

// Forgets every thread (machine reset).
void ForgetActiveThreads();

} // namespace base
