// The gtest listener of q57_platform_testmain: resets the simulated machine
// before every test and fails a test that leaves it unclean (outstanding
// pool, IRQL above PASSIVE_LEVEL, spin locks held). A test program with a
// main of its own appends it to the listeners.
#pragma once

#include <gtest/gtest.h>

namespace sim {

class MachineCheckListener : public testing::EmptyTestEventListener
{
public:
    void OnTestStart(const testing::TestInfo& test) override;
    void OnTestEnd(const testing::TestInfo& test) override;
};

} // namespace sim
