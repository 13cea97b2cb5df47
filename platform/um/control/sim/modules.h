// The files behind the DLLs that simulated programs load. A test installs a
// module by naming the host file (a q57_user_module target's file) that
// stands for its Windows path; LoadLibrary then finds it by that path or by
// its file name. A reset forgets the paths.
#pragma once

#include <sim/processes.h>

#include <string>
#include <vector>

namespace sim {

// `windowsPath` is a full path such as L"C:\\Program Files\\Maker\\x.dll",
// compared without regard to case; mapping it again replaces the file.
void MapModulePath(const std::wstring& windowsPath, const std::string& hostFile);

// The module of the program `process` runs, as starting it from its file
// makes it: GetModuleHandleW(NULL) answers `module`, GetModuleFileNameW of it
// `path`. Without it each process's program is a module of its own at
// "C:\\<process name>.exe". A process's exit forgets it.
void SetProgramModule(Process process, void* module, const std::wstring& path);

struct LoadedModule
{
    std::wstring path;
    unsigned references;
    bool threadLibraryCallsDisabled;
};

// The modules `process` holds, in the order they were loaded. A module still
// loaded when a test ends in a process that has not exited is a problem of
// the test; a process's exit detaches and unloads what it still holds.
std::vector<LoadedModule> LoadedModules(Process process);

} // namespace sim
