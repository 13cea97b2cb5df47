// System sleep and wake as the power manager drives them through the test
// drivers' stacks.
#include "pnp_test_drivers.h"

#include <sim/pnp.h>
#include <sim/power.h>

#include <gtest/gtest.h>

namespace {

using Lines = std::vector<std::string>;

// Gives every test a plugged-in bus with its child stack. Plugging in happens before the log is
// cleared, because the tests compare the whole log and must see power lines only.
class PowerTransitions : public testing::Test
{
protected:
    void SetUp() override
    {
        pnptest::RegisterTestDrivers();
        m_bus = pnptest::PlugInTestBus();
        pnptest::ClearLog();
    }

    void TearDown() override { EXPECT_EQ(sim::RemoveDevice(m_bus), STATUS_SUCCESS); }

    PDEVICE_OBJECT m_bus = nullptr;
};

TEST_F(PowerTransitions, SleepQueriesThenSetsChildrenFirstAndWakeSetsParentsFirst)
{
    struct Case
    {
        SYSTEM_POWER_STATE sleep;
        Lines down;
    };
    // The numbers are the enum values: S 4 is PowerSystemSleeping3, S 5 is hibernate and D 4 is
    // PowerDeviceD3, so both sleeps end in the same device state. The function driver's device
    // request reaches the child before the child's own system request does.
    const Case cases[] = {
        {PowerSystemSleeping3,
         {"func S-QUERY 4", "child S-QUERY 4", "bus S-QUERY 4", "func S-SET 4", "func D-SET 4",
          "child D-SET 4", "child S-SET 4", "bus S-SET 4"}},
        {PowerSystemHibernate,
         {"func S-QUERY 5", "child S-QUERY 5", "bus S-QUERY 5", "func S-SET 5", "func D-SET 4",
          "child D-SET 4", "child S-SET 5", "bus S-SET 5"}},
    };
    // On waking, both device requests follow the last system request. S 1 is working and D 1 is
    // D0.
    const Lines up = {"bus S-SET 1", "func S-SET 1", "child S-SET 1", "func D-SET 1",
                      "child D-SET 1"};
    for (const Case& c : cases) {
        pnptest::ClearLog();
        ASSERT_EQ(sim::SetSystemPowerState(c.sleep), STATUS_SUCCESS);
        EXPECT_EQ(pnptest::Log(), c.down);
        EXPECT_EQ(sim::SystemPowerStateNow(), c.sleep);
        EXPECT_EQ(sim::ReportedDevicePowerState(pnptest::ChildPdo()), PowerDeviceD3);
        pnptest::ClearLog();
        ASSERT_EQ(sim::SetSystemPowerState(PowerSystemWorking), STATUS_SUCCESS);
        EXPECT_EQ(pnptest::Log(), up);
        EXPECT_EQ(sim::ReportedDevicePowerState(pnptest::ChildPdo()), PowerDeviceD0);
    }
}

TEST_F(PowerTransitions, AVetoedQueryKeepsTheMachineWorking)
{
    pnptest::TheKnobs().funcVetoesQueryPower = true;
    EXPECT_EQ(sim::SetSystemPowerState(PowerSystemSleeping3), STATUS_UNSUCCESSFUL);
    // The first veto ends the transition: neither the child nor the bus is queried, and no set
    // request is sent.
    EXPECT_EQ(pnptest::Log(), (Lines{"func S-QUERY 4"}));
    EXPECT_EQ(sim::SystemPowerStateNow(), PowerSystemWorking);
}

} // namespace
