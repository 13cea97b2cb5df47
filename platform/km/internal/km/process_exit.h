// Work the layers above the kernel do when a user process ends: a process
// exit runs each hook in the exiting process's context before its handles
// are closed, as Windows detaches a process's DLLs before its handle table
// is torn down.
#pragma once

struct _EPROCESS;

namespace km {

using ProcessExitHook = void (*)(_EPROCESS* process);

// Called from a layer's static registration; hooks run in the order added.
void AddProcessExitHook(ProcessExitHook hook);

// sim::ExitProcess's call.
void RunProcessExitHooks(_EPROCESS* process);

} // namespace km
