// The hooks the layers above add for a process's end.
#include <km/process_exit.h>

#include <mutex>
#include <vector>

namespace {

// Function-local, since hooks are added during static initialisation.
std::vector<km::ProcessExitHook>& Hooks()
{
    static std::vector<km::ProcessExitHook> hooks;
    return hooks;
}

std::mutex& HooksLock()
{
    static std::mutex lock;
    return lock;
}

} // namespace

namespace km {

void AddProcessExitHook(ProcessExitHook hook)
{
    std::lock_guard<std::mutex> lock(HooksLock());
    Hooks().push_back(hook);
}

void RunProcessExitHooks(_EPROCESS* process)
{
    std::vector<ProcessExitHook> hooks;
    {
        std::lock_guard<std::mutex> lock(HooksLock());
        hooks = Hooks();
    }
    for (ProcessExitHook hook : hooks) {
        hook(process);
    }
}

} // namespace km
