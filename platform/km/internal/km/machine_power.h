// The machine's sleep and wake for the user-mode layers, which tell the
// programs around them. Plain types only; results are NTSTATUS values.
#pragma once

#include <cstdint>

namespace km {

// The power manager takes the machine to sleep (S3) or hibernation (S4);
// a driver's veto is returned with the machine awake.
std::int32_t PutMachineToSleep(bool hibernate);
// Back to the working state (S0).
std::int32_t WakeMachine();

} // namespace km
