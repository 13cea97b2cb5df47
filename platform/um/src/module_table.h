// The modules each simulated process has loaded, and the loader lock that
// guards them. The lock is recursive and held across DllMain, as Windows
// holds its loader lock there: a DllMain may load or free other modules on
// its own thread.
#pragma once

#include "module_image.h"

#include <windows.h>

#include <sim/processes.h>
#include <um/user_process.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace um {

struct Module
{
    std::wstring path; // the Windows path it was mapped under
    CModuleImage image;
    unsigned references = 0;
    bool threadLibraryCallsDisabled = false;
};

std::unique_lock<std::recursive_mutex> LockLoader();

// The module of the program a process runs: GetModuleHandleW(NULL).
struct ProgramModule
{
    HMODULE handle;
    std::wstring path;
};

ProgramModule ProgramOf(sim::Process process);

std::vector<std::unique_ptr<Module>>& ModulesOf(sim::Process process);
Module* FindModule(sim::Process process, HMODULE handle);
// Whether `name`, a full path or a file name as LoadLibrary takes it (".dll"
// added when it has no extension), names the module at `path`.
bool NamesModule(const std::wstring& path, const std::wstring& name);
// A loaded module by full path or by file name, as LoadLibrary and
// GetModuleHandle look them up.
Module* FindModule(sim::Process process, const std::wstring& name);
// The host file mapped for `name`, and the Windows path it was mapped under.
bool FindModuleFile(const std::wstring& name, std::wstring* windowsPath, std::string* hostFile);

// The module's own export `name`, never one of a library it uses.
void* ExportOf(const Module& module, const char* name);
HMODULE HandleOf(const Module& module);

// DllMain with `reason`; TRUE for a module without one.
BOOL CallEntry(const Module& module, DWORD reason, LPVOID reserved);
// DLL_THREAD_ATTACH as a thread of the calling process starts, or
// DLL_THREAD_DETACH as it ends, on that thread, to each module that did not
// disable them, in load order.
void NotifyThreadModules(DWORD reason);
// Closes the image and drops the module from the process's list.
void Unload(sim::Process process, const Module* module);

} // namespace um
