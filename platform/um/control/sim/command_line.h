// The command line of a simulated process, as the program that started it
// passed it: what GetCommandLineW answers there. Set it before the program
// reads it; the text GetCommandLineW handed out stays valid until the next
// setting or the machine's reset.
#pragma once

#include <string>

struct _EPROCESS;

namespace sim {

// A simulated process (sim/processes.h).
using Process = _EPROCESS*;

void SetCommandLine(Process process, const std::wstring& commandLine);

} // namespace sim
