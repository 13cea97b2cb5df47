// Internal interface of the simulated processes: the process record, the
// current process of a thread, user address ranges and the previous mode.
#pragma once

#include <wdm.h>

#include <atomic>
#include <set>
#include <string>

struct _EPROCESS
{
    ULONG_PTR id;
    std::string name;
    bool system;
    // The user range: views are placed at rising addresses inside it and an
    // address is never handed out twice, so a stale user address faults.
    ULONG_PTR rangeBase;
    SIZE_T rangeSize;
    SIZE_T rangeUsed;
    std::set<LONG> privileges;
    std::atomic<bool> exited{false};
    std::atomic<int> attachedThreads{0};
};

namespace km {

// Each user process has a range of this size, reserved inaccessible at its
// creation; nothing else of the host is ever placed there.
constexpr SIZE_T kUserRangeBytes = SIZE_T{256} << 20;

PEPROCESS SystemProcess();
// The process the calling thread runs in: the System process unless it
// was attached to a user process.
PEPROCESS CurrentProcess();
// The user process whose range holds `address`, or null.
PEPROCESS ProcessOwningAddress(const void* address);
// Takes `bytes` (whole pages) of the process's range; null when it is full.
void* TakeUserAddresses(PEPROCESS process, SIZE_T bytes);
std::string DescribeProcess(PEPROCESS process);

// Marks the calling thread as inside a system call of a user-mode program
// for its lifetime: ExGetPreviousMode answers UserMode.
class UserCallScope
{
public:
    UserCallScope();
    ~UserCallScope();
    UserCallScope(const UserCallScope&) = delete;
    UserCallScope& operator=(const UserCallScope&) = delete;

private:
    KPROCESSOR_MODE m_outer;
};

// Runs the calling thread in `process` until the scope ends (what
// KeStackAttachProcess does, and what a thread of a user program is).
class ProcessScope
{
public:
    explicit ProcessScope(PEPROCESS process);
    ~ProcessScope();
    ProcessScope(const ProcessScope&) = delete;
    ProcessScope& operator=(const ProcessScope&) = delete;

private:
    PEPROCESS m_outer;
};

// Runs the calling thread as the PnP manager's own until the scope ends: in
// the System process, previous mode KernelMode, whatever call it came from.
class SystemThreadScope
{
public:
    SystemThreadScope();
    ~SystemThreadScope();
    SystemThreadScope(const SystemThreadScope&) = delete;
    SystemThreadScope& operator=(const SystemThreadScope&) = delete;

private:
    ProcessScope m_process;
    KPROCESSOR_MODE m_outerMode;
};

void ResetProcesses();
void CollectProcessProblems(std::vector<std::string>& problems);

} // namespace km
