// Test view of ZwUnloadDriver: the services asked to unload, and the status
// the call answers (STATUS_SUCCESS after a reset).
#pragma once

#include <wdm.h>

#include <string>
#include <vector>

namespace sim {

std::vector<std::wstring> UnloadDriverRequests();
void SetUnloadDriverStatus(NTSTATUS status);

} // namespace sim
