// The power manager's sleep and wake behind plain types.
#include <km/machine_power.h>

#include <sim/power.h>

namespace km {

std::int32_t PutMachineToSleep(bool hibernate)
{
    return sim::SetSystemPowerState(hibernate ? PowerSystemHibernate : PowerSystemSleeping3);
}

std::int32_t WakeMachine()
{
    return sim::SetSystemPowerState(PowerSystemWorking);
}

} // namespace km
