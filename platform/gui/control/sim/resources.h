// The programs' resource modules that tests hand to the code under test as
// its HINSTANCE.
#pragma once

#include <windows.h>

namespace sim {

// The module of the resources compiled from a .rc script with
// q57_program_resources (named after the script unless NAME was given);
// null when no such module is linked in.
HINSTANCE ResourceModule(const char* name);

} // namespace sim
