// Power as the power manager drives it: sleep and wake of a streaming
// device, the queries, a system SET_POWER that the device cannot follow,
// and the child's answers.

#include "USBdrv/pnp/tests/DriverRig.h"

#include <sim/pool.h>
#include <sim/power.h>

#include <gtest/gtest.h>

namespace drvtest {
namespace {

class PowerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        InstallDrivers(true);
        PlugIn();
        ASSERT_NE(Fdo(), nullptr);
    }

    void TearDown() override
    {
        if (Plugged()) {
            Unplug();
        }
    }

    static NTSTATUS SendSystemPower(UCHAR minor, SYSTEM_POWER_STATE state)
    {
        IO_STACK_LOCATION parameters{};
        parameters.Parameters.Power.Type = SystemPowerState;
        parameters.Parameters.Power.State.SystemState = state;
        return SendRequest(Fdo(), IRP_MJ_POWER, minor, parameters, STATUS_NOT_SUPPORTED);
    }
};

TEST_F(PowerTest, SleepStopsTheStreamsAndWakeReturnsToD0)
{
    BusStreamParams start{DRVDIR_OUTPUT, 0, 0, 2};
    CallBus(BUSREQ_START, &start);
    ASSERT_NE(Engine()->m_streaming, 0);

    ASSERT_EQ(sim::SetSystemPowerState(PowerSystemSleeping3), STATUS_SUCCESS);
    EXPECT_EQ(FdoExtension()->systemPowerState, static_cast<uint32_t>(PowerSystemSleeping3));
    EXPECT_EQ(FdoExtension()->devicePowerState, static_cast<uint32_t>(PowerDeviceD3));
    EXPECT_EQ(sim::ReportedDevicePowerState(Fdo()), PowerDeviceD3);
    EXPECT_EQ(Engine()->m_streaming, 0);

    ASSERT_EQ(sim::SetSystemPowerState(PowerSystemWorking), STATUS_SUCCESS);
    EXPECT_EQ(FdoExtension()->systemPowerState, static_cast<uint32_t>(PowerSystemWorking));
    EXPECT_EQ(FdoExtension()->devicePowerState, static_cast<uint32_t>(PowerDeviceD0));
    EXPECT_EQ(sim::ReportedDevicePowerState(Fdo()), PowerDeviceD0);

    // The next channel enable of a client starts the streams again.
    BusStreamParams again{DRVDIR_OUTPUT, 1, 0, 2};
    CallBus(BUSREQ_START, &again);
    EXPECT_NE(Engine()->m_streaming, 0);
}

TEST_F(PowerTest, AQueryChangesNoState)
{
    EXPECT_EQ(SendSystemPower(IRP_MN_QUERY_POWER, PowerSystemHibernate), STATUS_SUCCESS);
    EXPECT_EQ(FdoExtension()->systemPowerState, static_cast<uint32_t>(PowerSystemWorking));
    EXPECT_EQ(FdoExtension()->devicePowerState, static_cast<uint32_t>(PowerDeviceD0));
}

// The power manager cannot refuse a system SET_POWER: when the device
// power request cannot even be made, the system request still goes down.
TEST_F(PowerTest, ASystemSetPowerSucceedsWhenTheDeviceRequestFails)
{
    sim::FailAllocationsWithTag(sim::PoolTag("PoRq"));
    EXPECT_EQ(SendSystemPower(IRP_MN_SET_POWER, PowerSystemSleeping3), STATUS_SUCCESS);
    sim::ClearPoolFaults();
    EXPECT_EQ(FdoExtension()->systemPowerState, static_cast<uint32_t>(PowerSystemSleeping3));
    // A query may fail: it only asks.
    sim::FailAllocationsWithTag(sim::PoolTag("PoRq"));
    EXPECT_EQ(SendSystemPower(IRP_MN_QUERY_POWER, PowerSystemHibernate),
              STATUS_INSUFFICIENT_RESOURCES);
    sim::ClearPoolFaults();
    EXPECT_EQ(SendSystemPower(IRP_MN_SET_POWER, PowerSystemWorking), STATUS_SUCCESS);
    EXPECT_EQ(FdoExtension()->devicePowerState, static_cast<uint32_t>(PowerDeviceD0));
}

TEST_F(PowerTest, TheChildRecordsItsDeviceStateAndCannotWake)
{
    IO_STACK_LOCATION parameters{};
    parameters.Parameters.Power.Type = DevicePowerState;
    parameters.Parameters.Power.State.DeviceState = PowerDeviceD3;
    EXPECT_EQ(
        SendRequest(Child(), IRP_MJ_POWER, IRP_MN_SET_POWER, parameters, STATUS_NOT_SUPPORTED),
        STATUS_SUCCESS);
    EXPECT_EQ(sim::ReportedDevicePowerState(Child()), PowerDeviceD3);
    EXPECT_EQ(
        SendRequest(Child(), IRP_MJ_POWER, IRP_MN_WAIT_WAKE, parameters, STATUS_NOT_SUPPORTED),
        STATUS_NOT_SUPPORTED);
    EXPECT_EQ(
        SendRequest(Child(), IRP_MJ_POWER, IRP_MN_QUERY_POWER, parameters, STATUS_NOT_SUPPORTED),
        STATUS_SUCCESS);
}

} // namespace
} // namespace drvtest
