// A process's parameters as its creator gave them (on Windows, in the
// process environment block): the command line GetCommandLineW answers.
// Plain types only, for user-mode layers.
#pragma once

#include <cstdint>
#include <string>

namespace km {

// Set once, by whoever creates the process, before any of its threads runs.
void SetProcessCommandLine(std::uint32_t processId, const std::wstring& commandLine);
// The command line of the calling thread's current process, as GetCommandLineW
// answers it: the text stays where it is until the machine resets. Empty for
// a process made without one (and for the System process).
const wchar_t* CurrentProcessCommandLine();

} // namespace km
