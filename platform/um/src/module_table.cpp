// The per-process module lists, the paths a test mapped, and the modules'
// part in the machine: reset, the end-of-test check and a process's exit.
#include "module_table.h"

#include <base/upcase.h>
#include <km/process_exit.h>
#include <sim/machine.h>
#include <sim/modules.h>
#include <sim/verifier.h>

#include <algorithm>
#include <map>

#include <dlfcn.h>

namespace {

using DllEntry = BOOL(WINAPI*)(HINSTANCE, DWORD, LPVOID);

struct MappedPath
{
    std::wstring windowsPath;
    std::string hostFile;
};

std::recursive_mutex g_loaderLock;
std::vector<MappedPath> g_mappedPaths;
std::map<sim::Process, std::vector<std::unique_ptr<um::Module>>> g_modules;
// Programs a test named; any other process's program is a module of its own
// at "C:\<process name>.exe", with its record's address as handle.
std::map<sim::Process, um::ProgramModule> g_programs;

bool IsSeparator(wchar_t c)
{
    return c == L'\\' || c == L'/';
}

bool SameName(const std::wstring& a, const std::wstring& b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) {
               return (IsSeparator(x) && IsSeparator(y)) ||
                      base::UpcaseChar(x) == base::UpcaseChar(y);
           });
}

std::wstring FileNameOf(const std::wstring& path)
{
    const auto last = std::find_if(path.rbegin(), path.rend(), IsSeparator);
    return std::wstring(last.base(), path.end());
}

bool HasDirectory(const std::wstring& name)
{
    return std::any_of(name.begin(), name.end(), IsSeparator);
}

// Without an extension the name means a ".dll"; a trailing dot means none.
std::wstring WithDefaultExtension(const std::wstring& name)
{
    const std::wstring file = FileNameOf(name);
    if (file.find(L'.') == std::wstring::npos) {
        return name + L".dll";
    }
    if (!file.empty() && file.back() == L'.') {
        return name.substr(0, name.size() - 1);
    }
    return name;
}

void DetachAtExit(_EPROCESS* process)
{
    auto lock = um::LockLoader();
    auto& modules = um::ModulesOf(process);
    // Last loaded first, as Windows detaches at exit.
    while (!modules.empty()) {
        const um::Module* module = modules.back().get();
        um::CallEntry(*module, DLL_PROCESS_DETACH, reinterpret_cast<LPVOID>(1));
        um::Unload(process, module);
    }
    g_modules.erase(process);
    g_programs.erase(process);
}

void ResetModules()
{
    auto lock = um::LockLoader();
    // No module code runs at a reset: after a failed test it may be in any state.
    for (auto& [process, modules] : g_modules) {
        for (auto& module : modules) {
            module->image.Abandon();
        }
    }
    g_modules.clear();
    g_programs.clear();
    g_mappedPaths.clear();
}

void CollectModuleProblems(std::vector<std::string>& problems)
{
    auto lock = um::LockLoader();
    for (const auto& [process, modules] : g_modules) {
        for (const auto& module : modules) {
            problems.push_back("process '" + sim::ProcessName(process) + "' (id " +
                               std::to_string(sim::ProcessId(process)) + ") still has module '" +
                               std::string(module->path.begin(), module->path.end()) +
                               "' loaded (" + std::to_string(module->references) + " references)");
        }
    }
}

bool AddModuleParts()
{
    km::AddProcessExitHook(&DetachAtExit);
    sim::AddMachinePart({"modules", sim::MachineLayer::Um, &ResetModules, &CollectModuleProblems});
    return true;
}

const bool g_modulePartsAdded = AddModuleParts();

} // namespace

namespace um {

std::unique_lock<std::recursive_mutex> LockLoader()
{
    return std::unique_lock<std::recursive_mutex>(g_loaderLock);
}

bool NamesModule(const std::wstring& path, const std::wstring& name)
{
    const std::wstring wanted = WithDefaultExtension(name);
    return HasDirectory(wanted) ? SameName(path, wanted) : SameName(FileNameOf(path), wanted);
}

ProgramModule ProgramOf(sim::Process process)
{
    const auto found = g_programs.find(process);
    if (found != g_programs.end()) {
        return found->second;
    }
    const std::string name = sim::ProcessName(process);
    um::ProgramModule& program = g_programs[process];
    program = {reinterpret_cast<HMODULE>(&program),
               L"C:\\" + std::wstring(name.begin(), name.end()) + L".exe"};
    return program;
}

std::vector<std::unique_ptr<Module>>& ModulesOf(sim::Process process)
{
    return g_modules[process];
}

Module* FindModule(sim::Process process, HMODULE handle)
{
    for (auto& module : ModulesOf(process)) {
        if (handle != nullptr && HandleOf(*module) == handle) {
            return module.get();
        }
    }
    return nullptr;
}

Module* FindModule(sim::Process process, const std::wstring& name)
{
    for (auto& module : ModulesOf(process)) {
        if (NamesModule(module->path, name)) {
            return module.get();
        }
    }
    return nullptr;
}

bool FindModuleFile(const std::wstring& name, std::wstring* windowsPath, std::string* hostFile)
{
    for (const MappedPath& mapped : g_mappedPaths) {
        if (NamesModule(mapped.windowsPath, name)) {
            *windowsPath = mapped.windowsPath;
            *hostFile = mapped.hostFile;
            return true;
        }
    }
    return false;
}

void* ExportOf(const Module& module, const char* name)
{
    void* symbol = module.image.Symbol(name);
    Dl_info info = {};
    if (symbol == nullptr || dladdr(symbol, &info) == 0 || info.dli_fbase != module.image.Base()) {
        return nullptr;
    }
    return symbol;
}

HMODULE HandleOf(const Module& module)
{
    return static_cast<HMODULE>(module.image.Base());
}

BOOL CallEntry(const Module& module, DWORD reason, LPVOID reserved)
{
    const auto entry = reinterpret_cast<DllEntry>(ExportOf(module, "DllMain"));
    return entry != nullptr ? entry(HandleOf(module), reason, reserved) : TRUE;
}

void NotifyThreadModules(DWORD reason)
{
    auto lock = LockLoader();
    const sim::Process process = sim::CurrentProcess();
    std::vector<const Module*> notified;
    for (const auto& module : ModulesOf(process)) {
        if (!module->threadLibraryCallsDisabled) {
            notified.push_back(module.get());
        }
    }
    const auto& modules = ModulesOf(process);
    for (const Module* module : notified) {
        // A DllMain may have freed one of the others.
        const bool loaded = std::any_of(modules.begin(), modules.end(),
                                        [&](const auto& entry) { return entry.get() == module; });
        if (loaded) {
            CallEntry(*module, reason, nullptr);
        }
    }
}

void Unload(sim::Process process, const Module* module)
{
    auto& modules = ModulesOf(process);
    const auto found = std::find_if(modules.begin(), modules.end(),
                                    [&](const auto& entry) { return entry.get() == module; });
    if (found == modules.end()) {
        return;
    }
    // Out of the list before the image closes: its destructors may call the loader.
    std::unique_ptr<Module> unloaded = std::move(*found);
    modules.erase(found);
    unloaded->image.Close();
}

} // namespace um

namespace sim {

void MapModulePath(const std::wstring& windowsPath, const std::string& hostFile)
{
    auto lock = um::LockLoader();
    for (MappedPath& mapped : g_mappedPaths) {
        if (SameName(mapped.windowsPath, windowsPath)) {
            mapped.hostFile = hostFile;
            return;
        }
    }
    g_mappedPaths.push_back({windowsPath, hostFile});
}

void SetProgramModule(Process process, void* module, const std::wstring& path)
{
    auto lock = um::LockLoader();
    g_programs[process] = {static_cast<HMODULE>(module), path};
}

std::vector<LoadedModule> LoadedModules(Process process)
{
    auto lock = um::LockLoader();
    std::vector<LoadedModule> loaded;
    const auto found = g_modules.find(process);
    if (found != g_modules.end()) {
        for (const auto& module : found->second) {
            loaded.push_back(
                {module->path, module->references, module->threadLibraryCallsDisabled});
        }
    }
    return loaded;
}

} // namespace sim
