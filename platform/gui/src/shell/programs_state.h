// The program registry's side for the rest of the shell.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace gui {

// Starts the installed program that the first word of `commandLine` names
// (quoted or up to the first blank); gives the process id, 0 when no such
// program is installed.
DWORD StartProgramFromCommandLine(const std::wstring& commandLine, int showCommand);

// The calling process's program file, or its process name when a test made
// it without a program.
std::wstring CurrentProgramPath();

// The machine part of the programs: stops what still runs at a reset and
// reports it at the end of a test. USER adds it after its own part, so that
// programs stop while their queues still exist.
void ResetPrograms();
void CollectProgramProblems(std::vector<std::string>& problems);

} // namespace gui
