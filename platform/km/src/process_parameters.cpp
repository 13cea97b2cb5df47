// Process parameters, kept by process id: ids are not reused until the
// machine resets, which forgets them all.
#include <km/process_parameters.h>

#include <sim/machine.h>
#include <sim/processes.h>

#include <map>
#include <mutex>

namespace km {
namespace {

std::mutex g_lock;
std::map<std::uint32_t, std::wstring> g_commandLines;

void ResetProcessParameters()
{
    std::lock_guard<std::mutex> lock(g_lock);
    g_commandLines.clear();
}

const bool g_partAdded = (sim::AddMachinePart({"process parameters", sim::MachineLayer::Km,
                                               &ResetProcessParameters, nullptr}),
                          true);

} // namespace

void SetProcessCommandLine(std::uint32_t processId, const std::wstring& commandLine)
{
    std::lock_guard<std::mutex> lock(g_lock);
    g_commandLines[processId] = commandLine;
}

const wchar_t* CurrentProcessCommandLine()
{
    const std::uint32_t processId = sim::ProcessId(sim::CurrentProcess());
    std::lock_guard<std::mutex> lock(g_lock);
    auto it = g_commandLines.find(processId);
    return it == g_commandLines.end() ? L"" : it->second.c_str();
}

} // namespace km
