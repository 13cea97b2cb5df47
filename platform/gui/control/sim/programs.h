// Programs on the simulated machine: program files a test installs, each
// started as a process of its own with a command line, and the command
// lines WinExec was given.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

// A program's entry, as wWinMain: its module, null, the command line after
// the program name, and the show command.
using ProgramEntry = int (*)(HINSTANCE instance, HINSTANCE previous, LPWSTR arguments,
                             int showCommand);

// Installs a program file. ShellExecuteW/A, WinExec and StartProgram of that
// file name (without regard to case; a folder before it and a missing
// ".exe" are allowed) start `entry` with `instance` as its module (null: the
// entry's own resources are not needed). A machine reset uninstalls them.
void RegisterProgram(const std::wstring& fileName, ProgramEntry entry,
                     HINSTANCE instance = nullptr);

// Starts an installed program as CreateProcess does: a new process (its own
// id, handles and window classes) whose main thread runs the entry, its
// command line `commandLine` (GetCommandLineW there) or, when empty, the
// file name. Gives the process id, 0 when no such program is installed.
// Every start is a process of its own, so a second start is a second
// instance.
std::uint32_t StartProgram(const std::wstring& fileName, const std::wstring& commandLine = L"",
                           int showCommand = SW_SHOWNORMAL);

// Returns once the program's main thread waits in GetMessageW with nothing
// left to retrieve (WaitForInputIdle's point), true; false when the program
// ended first. A program that neither waits nor ends within 10 s of host
// time stops the machine.
bool WaitForProgramIdle(std::uint32_t processId);

// Waits until the program's main thread has returned from its entry and
// gives the exit code. The process ends with its main thread, as when
// WinMain returns: its windows, timers and classes go without their
// procedures being called, and its handles are closed.
int WaitForProgramEnd(std::uint32_t processId);

// Posts WM_QUIT to the program's main thread once it waits for messages and
// waits for its end; gives the exit code.
int EndProgram(std::uint32_t processId);

struct StartedProgram
{
    std::uint32_t processId;
    std::wstring fileName;
    std::wstring commandLine;
    int showCommand;
    bool running;
    int exitCode;
};

// Every program started since the machine's reset, oldest first.
std::vector<StartedProgram> StartedPrograms();

// Every command line WinExec was given since the machine's reset, whether a
// program started or not, oldest first.
std::vector<std::string> WinExecCommandLines();

} // namespace sim
