// Simulated user processes. A test creates a process, runs code as a thread
// of it, and ends it. Each process has its own handle table, its own range
// of user addresses and its own privileges. This header needs no Windows
// header, so user-mode and kernel tests both use it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

struct _EPROCESS;

namespace sim {

// The process object; in kernel code the same pointer is a PEPROCESS.
using Process = _EPROCESS*;

// A new running process with no handles, no views and no privileges.
Process CreateProcess(const std::string& name);

// Runs `body` on the calling thread as a thread of `process`: the current
// process of every call it makes, and of the kernel code those calls reach.
// The thread must not run in another user process already.
void RunInProcess(Process process, const std::function<void()>& body);

// The same as a scope: the calling thread runs in `process` until the scope
// ends. A thread of a user program is one of these around its body.
class AttachedThread
{
public:
    explicit AttachedThread(Process process);
    ~AttachedThread();
    AttachedThread(const AttachedThread&) = delete;
    AttachedThread& operator=(const AttachedThread&) = delete;

private:
    Process m_outer;
};

// Ends the process as Windows does when its last thread exits: every handle
// it still holds is closed (a file's driver gets cleanup and close), then
// views the kernel left mapped into it are torn down and reported. No thread
// may still run in it. The object lives on while the kernel references it.
void ExitProcess(Process process);

std::uint32_t ProcessId(Process process);
std::string ProcessName(Process process);
// The process the calling thread runs in; the System process by default.
Process CurrentProcess();
Process SystemProcess();

// Gives or takes a privilege (its LUID low part, SE_LOAD_DRIVER_PRIVILEGE
// is 10) for SeSinglePrivilegeCheck in UserMode.
void SetPrivilege(Process process, long privilege, bool held);

// Handles the process's table holds.
std::size_t OpenHandleCount(Process process);

// Whether [address, address + length) lies in the process's user range.
bool IsUserAddress(Process process, const void* address, std::size_t length);

} // namespace sim
