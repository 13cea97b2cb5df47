// The frame of every system call from the user-mode layer.
#pragma once

#include "handle_table.h"
#include "process_state.h"

#include <sim/verifier.h>

namespace km {

// A call from user mode: the thread must run in a user process.
class SystemCall
{
public:
    explicit SystemCall(const char* call)
    {
        if (CurrentProcess() == SystemProcess()) {
            sim::ReportViolation(sim::Rule::SimulationMisuse, call,
                                 "a user-mode call on a thread that runs in no user process "
                                 "(use sim::RunInProcess)");
        }
        RequirePassiveLevel(call);
    }

private:
    UserCallScope m_scope;
};

} // namespace km
