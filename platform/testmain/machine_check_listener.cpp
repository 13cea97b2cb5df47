#include <sim/machine.h>
#include "machine_check_listener.h"

namespace sim {

void MachineCheckListener::OnTestStart(const testing::TestInfo&)
{
    ResetMachine();
}

void MachineCheckListener::OnTestEnd(const testing::TestInfo&)
{
    for (const std::string& problem : MachineProblems()) {
        ADD_FAILURE() << "the test left the simulated machine unclean: " << problem;
    }
    ResetMachine();
}

} // namespace sim
