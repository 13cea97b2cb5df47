// The table of user-mode key handles, its end-of-test check and its reset.
#include "registry_handles.h"

#include <um/user_process.h>

#include <sim/machine.h>
#include <sim/processes.h>
#include <sim/user_registry.h>

#include <cstdio>
#include <mutex>
#include <unordered_map>

namespace {

struct KeyHandle
{
    base::RegistryKey key;
    DWORD access;
    sim::Process process;
};

std::mutex g_handlesLock;
std::unordered_map<ULONG_PTR, KeyHandle> g_handles;
// Apart from the predefined keys' values and aligned as handles are.
constexpr ULONG_PTR kFirstHandle = 0x10000004;
ULONG_PTR g_nextHandle = kFirstHandle;

const wchar_t* PredefinedPath(HKEY handle)
{
    if (handle == HKEY_LOCAL_MACHINE) {
        return L"Registry\\Machine";
    }
    if (handle == HKEY_CURRENT_USER) {
        return sim::kCurrentUserKeyPath + 1;
    }
    if (handle == HKEY_CLASSES_ROOT) {
        return sim::kClassesRootKeyPath + 1;
    }
    if (handle == HKEY_USERS) {
        return L"Registry\\User";
    }
    return nullptr;
}

DWORD MapKeyAccess(REGSAM samDesired)
{
    DWORD access = samDesired & ~static_cast<DWORD>(KEY_WOW64_32KEY | KEY_WOW64_64KEY);
    const struct
    {
        DWORD generic;
        DWORD specific;
    } mapping[] = {{GENERIC_READ, KEY_READ},
                   {GENERIC_WRITE, KEY_WRITE},
                   {GENERIC_EXECUTE, KEY_EXECUTE},
                   {GENERIC_ALL, KEY_ALL_ACCESS},
                   {MAXIMUM_ALLOWED, KEY_ALL_ACCESS}};
    for (const auto& map : mapping) {
        if ((access & map.generic) != 0) {
            access = (access & ~map.generic) | map.specific;
        }
    }
    return access;
}

void ResetKeyHandles()
{
    std::lock_guard<std::mutex> lock(g_handlesLock);
    g_handles.clear();
}

void CollectKeyHandleProblems(std::vector<std::string>& problems)
{
    std::lock_guard<std::mutex> lock(g_handlesLock);
    for (const auto& [value, handle] : g_handles) {
        char line[400];
        std::snprintf(
            line, sizeof line, "registry key handle 0x%lx of process %s is still open: %ls", value,
            sim::ProcessName(handle.process).c_str(), base::RegistryKeyPath(handle.key).c_str());
        problems.push_back(line);
    }
}

const bool g_keyHandlesAdded = (sim::AddMachinePart({"registry key handles", sim::MachineLayer::Um,
                                                     &ResetKeyHandles, &CollectKeyHandleProblems}),
                                true);

} // namespace

namespace um {

bool IsPredefinedKey(HKEY handle)
{
    return PredefinedPath(handle) != nullptr;
}

LSTATUS WithKey(HKEY handle,
                const std::function<LSTATUS(const base::RegistryKey& key, DWORD access)>& use)
{
    sim::Process process = um::CurrentUserProcess("a registry call");
    base::RegistryKey key;
    DWORD access = KEY_ALL_ACCESS;
    if (const wchar_t* path = PredefinedPath(handle)) {
        bool created = false;
        base::RegistryCreateKey(nullptr, path, base::RegistryCreateMode::WholePath, &key, &created);
    } else {
        std::lock_guard<std::mutex> lock(g_handlesLock);
        auto found = g_handles.find(reinterpret_cast<ULONG_PTR>(handle));
        if (found == g_handles.end() || found->second.process != process) {
            return ERROR_INVALID_HANDLE;
        }
        // A key of the call's own, so that no lock is held while it runs.
        base::RegistryOpenKey(&found->second.key, L"", &key);
        access = found->second.access;
    }
    if (base::RegistryKeyDeleted(key)) {
        return ERROR_KEY_DELETED;
    }
    return use(key, access);
}

HKEY InsertKeyHandle(base::RegistryKey key, REGSAM samDesired)
{
    sim::Process process = um::CurrentUserProcess("a registry call");
    std::lock_guard<std::mutex> lock(g_handlesLock);
    const ULONG_PTR value = g_nextHandle;
    g_nextHandle += 4;
    g_handles.emplace(value, KeyHandle{std::move(key), MapKeyAccess(samDesired), process});
    return reinterpret_cast<HKEY>(value);
}

LSTATUS CheckAccess(DWORD access, DWORD needed)
{
    return (access & needed) == needed ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

LSTATUS CloseKeyHandle(HKEY handle)
{
    sim::Process process = um::CurrentUserProcess("RegCloseKey");
    if (IsPredefinedKey(handle)) {
        return ERROR_SUCCESS;
    }
    base::RegistryKey closed;
    std::lock_guard<std::mutex> lock(g_handlesLock);
    auto found = g_handles.find(reinterpret_cast<ULONG_PTR>(handle));
    if (found == g_handles.end() || found->second.process != process) {
        return ERROR_INVALID_HANDLE;
    }
    closed = std::move(found->second.key);
    g_handles.erase(found);
    return ERROR_SUCCESS;
}

} // namespace um

namespace sim {

std::size_t OpenUserKeyHandles()
{
    std::lock_guard<std::mutex> lock(g_handlesLock);
    return g_handles.size();
}

} // namespace sim
