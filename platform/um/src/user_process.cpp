// The process of a user-mode call.
#include <um/user_process.h>

#include <sim/verifier.h>

namespace um {

sim::Process CurrentUserProcess(const char* call)
{
    const sim::Process process = sim::CurrentProcess();
    if (process == sim::SystemProcess()) {
        sim::ReportViolation(sim::Rule::SimulationMisuse, call,
                             "the thread runs in no user process");
    }
    return process;
}

} // namespace um
