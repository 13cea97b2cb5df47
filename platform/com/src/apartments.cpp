// CoInitialize, CoInitializeEx and CoUninitialize: a count per thread.
#include "apartments.h"
#include "inproc_servers.h"

#include <objbase.h>

#include <um/user_process.h>

#include <algorithm>
#include <mutex>

namespace {

struct ThreadApartment
{
    com::ApartmentId id;
    DWORD thread;
    unsigned count;
};

std::mutex g_apartmentLock;
std::vector<ThreadApartment> g_threads;

std::vector<ThreadApartment>::iterator ThreadEntry(sim::Process process, DWORD thread)
{
    return std::find_if(g_threads.begin(), g_threads.end(), [&](const ThreadApartment& entry) {
        return entry.id.process == process && entry.thread == thread;
    });
}

bool HasMultithreadedApartment(sim::Process process)
{
    return std::any_of(g_threads.begin(), g_threads.end(), [&](const ThreadApartment& entry) {
        return entry.id == com::ApartmentId{process, 0};
    });
}

} // namespace

namespace com {

bool CurrentApartment(ApartmentId* apartment)
{
    const sim::Process process = sim::CurrentProcess();
    std::lock_guard<std::mutex> lock(g_apartmentLock);
    const auto entry = ThreadEntry(process, GetCurrentThreadId());
    if (entry != g_threads.end()) {
        *apartment = entry->id;
        return true;
    }
    *apartment = {process, 0};
    return HasMultithreadedApartment(process);
}

void ForgetApartmentsOf(sim::Process process)
{
    std::lock_guard<std::mutex> lock(g_apartmentLock);
    g_threads.erase(
        std::remove_if(g_threads.begin(), g_threads.end(),
                       [&](const ThreadApartment& entry) { return entry.id.process == process; }),
        g_threads.end());
}

void ResetApartments()
{
    std::lock_guard<std::mutex> lock(g_apartmentLock);
    g_threads.clear();
}

void CollectApartmentProblems(std::vector<std::string>& problems)
{
    std::lock_guard<std::mutex> lock(g_apartmentLock);
    for (const ThreadApartment& entry : g_threads) {
        problems.push_back("thread " + std::to_string(entry.thread) + " of process '" +
                           sim::ProcessName(entry.id.process) + "' is still in a COM apartment (" +
                           std::to_string(entry.count) + " CoInitialize without CoUninitialize)");
    }
}

} // namespace com

HRESULT WINAPI CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit)
{
    if (pvReserved != nullptr) {
        return E_INVALIDARG;
    }
    const sim::Process process = um::CurrentUserProcess("CoInitializeEx");
    const DWORD thread = GetCurrentThreadId();
    const DWORD apartment = (dwCoInit & COINIT_APARTMENTTHREADED) != 0 ? thread : 0;
    std::lock_guard<std::mutex> lock(g_apartmentLock);
    const auto entry = ThreadEntry(process, thread);
    if (entry == g_threads.end()) {
        g_threads.push_back({{process, apartment}, thread, 1});
        return S_OK;
    }
    if (entry->id.thread != apartment) {
        return RPC_E_CHANGED_MODE;
    }
    ++entry->count;
    return S_FALSE;
}

HRESULT WINAPI CoInitialize(LPVOID pvReserved)
{
    return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED);
}

void WINAPI CoUninitialize(void)
{
    const sim::Process process = um::CurrentUserProcess("CoUninitialize");
    com::ApartmentId ended{};
    {
        std::lock_guard<std::mutex> lock(g_apartmentLock);
        const auto entry = ThreadEntry(process, GetCurrentThreadId());
        // Unbalanced calls are ignored, as on Windows.
        if (entry == g_threads.end() || --entry->count != 0) {
            return;
        }
        ended = entry->id;
        g_threads.erase(entry);
        if (ended.thread == 0 && HasMultithreadedApartment(process)) {
            return;
        }
    }
    com::FreeServersOf(ended);
}
