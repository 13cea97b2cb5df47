// LoadLibrary and the calls on a loaded module, in the calling thread's
// process.
#include "module_table.h"

#include <sim/verifier.h>

#include <algorithm>

namespace {

HMODULE Load(const std::wstring& name)
{
    auto lock = um::LockLoader();
    const sim::Process process = um::CurrentUserProcess("LoadLibraryW");
    if (um::Module* loaded = um::FindModule(process, name)) {
        ++loaded->references;
        return um::HandleOf(*loaded);
    }
    auto module = std::make_unique<um::Module>();
    std::string hostFile;
    if (!um::FindModuleFile(name, &module->path, &hostFile)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    switch (module->image.Open(hostFile)) {
    case um::ImageError::None: break;
    case um::ImageError::FileNotFound: SetLastError(ERROR_MOD_NOT_FOUND); return nullptr;
    case um::ImageError::BadFormat: SetLastError(ERROR_BAD_EXE_FORMAT); return nullptr;
    }
    module->references = 1;
    // Listed before DllMain runs, so that it finds its own module.
    um::Module* attached = module.get();
    um::ModulesOf(process).push_back(std::move(module));
    if (!um::CallEntry(*attached, DLL_PROCESS_ATTACH, nullptr)) {
        // Windows detaches a module whose attach failed, then unloads it.
        um::CallEntry(*attached, DLL_PROCESS_DETACH, nullptr);
        um::Unload(process, attached);
        SetLastError(ERROR_DLL_INIT_FAILED);
        return nullptr;
    }
    return um::HandleOf(*attached);
}

// The DLL of `handle` in the calling thread's process, or null with
// ERROR_MOD_NOT_FOUND.
um::Module* LoadedModule(const char* call, HMODULE handle)
{
    um::Module* module = um::FindModule(um::CurrentUserProcess(call), handle);
    if (module == nullptr) {
        SetLastError(ERROR_MOD_NOT_FOUND);
    }
    return module;
}

} // namespace

HMODULE WINAPI LoadLibraryW(LPCWSTR lpLibFileName)
{
    if (lpLibFileName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return Load(lpLibFileName);
}

HMODULE WINAPI LoadLibraryA(LPCSTR lpLibFileName)
{
    if (lpLibFileName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::wstring name;
    for (const CHAR* c = lpLibFileName; *c != '\0'; ++c) {
        name += static_cast<WCHAR>(static_cast<unsigned char>(*c));
    }
    return Load(name);
}

BOOL WINAPI FreeLibrary(HMODULE hLibModule)
{
    auto lock = um::LockLoader();
    um::Module* module = LoadedModule("FreeLibrary", hLibModule);
    if (module == nullptr) {
        return FALSE;
    }
    if (--module->references == 0) {
        um::CallEntry(*module, DLL_PROCESS_DETACH, nullptr);
        um::Unload(sim::CurrentProcess(), module);
    }
    return TRUE;
}

FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName)
{
    auto lock = um::LockLoader();
    const um::Module* module = LoadedModule("GetProcAddress", hModule);
    if (module == nullptr) {
        return nullptr;
    }
    if (reinterpret_cast<ULONG_PTR>(lpProcName) >> 16 == 0) {
        sim::ReportViolation(sim::Rule::SimulationMisuse, "GetProcAddress",
                             "exports by ordinal are not modelled");
    }
    void* address = um::ExportOf(*module, lpProcName);
    if (address == nullptr) {
        SetLastError(ERROR_PROC_NOT_FOUND);
    }
    return reinterpret_cast<FARPROC>(address);
}

// Null names the program's own module.
HMODULE WINAPI GetModuleHandleW(LPCWSTR lpModuleName)
{
    auto lock = um::LockLoader();
    const sim::Process process = um::CurrentUserProcess("GetModuleHandleW");
    const um::ProgramModule program = um::ProgramOf(process);
    if (lpModuleName == nullptr) {
        return program.handle;
    }
    const std::wstring name = lpModuleName;
    if (const um::Module* module = um::FindModule(process, name)) {
        return um::HandleOf(*module);
    }
    if (um::NamesModule(program.path, name)) {
        return program.handle;
    }
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

// Null names the program's own module. A path that does not fit is cut to
// the buffer with its terminator, and the result is nSize with
// ERROR_INSUFFICIENT_BUFFER, as since Windows Vista.
DWORD WINAPI GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize)
{
    auto lock = um::LockLoader();
    const um::ProgramModule program = um::ProgramOf(um::CurrentUserProcess("GetModuleFileNameW"));
    std::wstring path = program.path;
    if (hModule != nullptr && hModule != program.handle) {
        const um::Module* module = LoadedModule("GetModuleFileNameW", hModule);
        if (module == nullptr) {
            return 0;
        }
        path = module->path;
    }
    if (nSize == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    const DWORD copied = static_cast<DWORD>(std::min<size_t>(path.size(), nSize - 1));
    std::copy_n(path.begin(), copied, lpFilename);
    lpFilename[copied] = L'\0';
    if (path.size() >= nSize) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return nSize;
    }
    return copied;
}

BOOL WINAPI DisableThreadLibraryCalls(HMODULE hLibModule)
{
    auto lock = um::LockLoader();
    um::Module* module = LoadedModule("DisableThreadLibraryCalls", hLibModule);
    if (module == nullptr) {
        return FALSE;
    }
    module->threadLibraryCallsDisabled = true;
    return TRUE;
}
