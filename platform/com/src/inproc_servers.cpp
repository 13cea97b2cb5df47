// Loading in-process servers, and freeing them. No lock is held while a
// server's code runs: it may call COM itself.
#include "inproc_servers.h"

#include <unknwn.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace {

using GetClassObjectEntry = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, LPVOID*);
using CanUnloadNowEntry = HRESULT(STDAPICALLTYPE*)();

struct Server
{
    com::ApartmentId apartment;
    HMODULE module;
};

std::mutex g_serverLock;
std::vector<Server> g_servers;

template <typename Entry> Entry ExportOf(HMODULE module, const char* name)
{
    return reinterpret_cast<Entry>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// Drops the apartment's entry for the module; false when there is none.
bool Forget(const com::ApartmentId& apartment, HMODULE module)
{
    std::lock_guard<std::mutex> lock(g_serverLock);
    const auto found = std::find_if(g_servers.begin(), g_servers.end(), [&](const Server& server) {
        return server.apartment == apartment && server.module == module;
    });
    if (found == g_servers.end()) {
        return false;
    }
    g_servers.erase(found);
    return true;
}

std::vector<HMODULE> ServersOf(const com::ApartmentId& apartment)
{
    std::lock_guard<std::mutex> lock(g_serverLock);
    std::vector<HMODULE> modules;
    for (const Server& server : g_servers) {
        if (server.apartment == apartment) {
            modules.push_back(server.module);
        }
    }
    return modules;
}

} // namespace

namespace com {

HRESULT ServerClassObject(const ApartmentId& apartment, const std::wstring& modulePath,
                          REFCLSID clsid, REFIID iid, void** object)
{
    HMODULE module = LoadLibraryW(modulePath.c_str());
    if (module == nullptr) {
        return HRESULT_FROM_WIN32(GetLastError());
    }
    const auto getClassObject = ExportOf<GetClassObjectEntry>(module, "DllGetClassObject");
    if (getClassObject == nullptr) {
        FreeLibrary(module);
        return CO_E_ERRORINDLL;
    }
    bool held = false;
    {
        std::lock_guard<std::mutex> lock(g_serverLock);
        held = std::any_of(g_servers.begin(), g_servers.end(), [&](const Server& server) {
            return server.apartment == apartment && server.module == module;
        });
        if (!held) {
            g_servers.push_back({apartment, module});
        }
    }
    // The apartment holds one reference of its own.
    if (held) {
        FreeLibrary(module);
    }
    return getClassObject(clsid, iid, object);
}

void FreeUnusedServers(const ApartmentId& apartment)
{
    for (HMODULE module : ServersOf(apartment)) {
        const auto canUnloadNow = ExportOf<CanUnloadNowEntry>(module, "DllCanUnloadNow");
        if (canUnloadNow != nullptr && canUnloadNow() == S_OK && Forget(apartment, module)) {
            FreeLibrary(module);
        }
    }
}

void FreeServersOf(const ApartmentId& apartment)
{
    for (HMODULE module : ServersOf(apartment)) {
        if (Forget(apartment, module)) {
            FreeLibrary(module);
        }
    }
}

void ForgetServersOf(sim::Process process)
{
    std::lock_guard<std::mutex> lock(g_serverLock);
    g_servers.erase(
        std::remove_if(g_servers.begin(), g_servers.end(),
                       [&](const Server& server) { return server.apartment.process == process; }),
        g_servers.end());
}

void ResetServers()
{
    std::lock_guard<std::mutex> lock(g_serverLock);
    g_servers.clear();
}

} // namespace com
