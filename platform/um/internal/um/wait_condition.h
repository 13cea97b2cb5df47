// A condition variable for the layers above um whose calls block a
// simulated thread (gui's GetMessageW): a thread waiting on it counts as
// blocked for sim::SettleThreads, and notify_all marks every waiter
// runnable before it wakes them, so the machine never looks settled between
// a post and the waiter's reaction.
#pragma once

#include <base/thread_activity.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace um {

class CWaitCondition
{
public:
    void wait(std::unique_lock<std::mutex>& lock)
    {
        base::ActiveThread* self = Enter();
        m_condition.wait(lock);
        Leave(self);
    }

    std::cv_status wait_until(std::unique_lock<std::mutex>& lock,
                              std::chrono::steady_clock::time_point until)
    {
        base::ActiveThread* self = Enter();
        const std::cv_status status = m_condition.wait_until(lock, until);
        Leave(self);
        return status;
    }

    void notify_all()
    {
        {
            std::lock_guard<std::mutex> guard(m_waitersLock);
            for (base::ActiveThread* waiter : m_waiters) {
                base::MarkRunnable(waiter);
            }
        }
        m_condition.notify_all();
    }

private:
    base::ActiveThread* Enter()
    {
        base::ActiveThread* self = base::CurrentActiveThread();
        if (self != nullptr) {
            std::lock_guard<std::mutex> guard(m_waitersLock);
            m_waiters.push_back(self);
            base::MarkBlocked(self);
        }
        return self;
    }

    void Leave(base::ActiveThread* self)
    {
        if (self != nullptr) {
            std::lock_guard<std::mutex> guard(m_waitersLock);
            m_waiters.erase(std::find(m_waiters.begin(), m_waiters.end(), self));
            base::MarkRunnable(self);
        }
    }

    std::condition_variable m_condition;
    std::mutex m_waitersLock;
    std::vector<base::ActiveThread*> m_waiters;
};

} // namespace um
