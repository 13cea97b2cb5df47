// Test view of the kernel handle table.
#pragma once

#include <wdm.h>

#include <string>
#include <vector>

namespace sim {

// One line per open handle: its value, what it refers to and who opened it.
std::vector<std::string> OpenHandles();

} // namespace sim
