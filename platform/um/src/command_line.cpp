// The command lines of the simulated processes, kept in both widths so that
// either call hands out text that lives as long as the setting.
#include <um/code_page.h>

#include <um/user_process.h>

#include <sim/command_line.h>
#include <sim/machine.h>

#include <map>
#include <memory>
#include <mutex>

namespace {

struct CommandLine
{
    std::wstring wide;
    std::string narrow;
};

std::mutex g_commandLinesLock;
std::map<sim::Process, std::unique_ptr<CommandLine>> g_commandLines;

CommandLine& CommandLineOf(const char* call)
{
    const sim::Process process = um::CurrentUserProcess(call);
    std::lock_guard<std::mutex> lock(g_commandLinesLock);
    std::unique_ptr<CommandLine>& entry = g_commandLines[process];
    if (entry == nullptr) {
        const std::string name = sim::ProcessName(process);
        entry = std::make_unique<CommandLine>(CommandLine{um::WideText(name.c_str()), name});
    }
    return *entry;
}

void ResetCommandLines()
{
    std::lock_guard<std::mutex> lock(g_commandLinesLock);
    g_commandLines.clear();
}

const bool g_commandLinesAdded =
    (sim::AddMachinePart({"command lines", sim::MachineLayer::Um, &ResetCommandLines, nullptr}),
     true);

} // namespace

LPWSTR WINAPI GetCommandLineW(VOID)
{
    return CommandLineOf("GetCommandLineW").wide.data();
}

LPSTR WINAPI GetCommandLineA(VOID)
{
    return CommandLineOf("GetCommandLineA").narrow.data();
}

namespace sim {

void SetCommandLine(Process process, const std::wstring& commandLine)
{
    std::lock_guard<std::mutex> lock(g_commandLinesLock);
    g_commandLines[process] = std::make_unique<CommandLine>(
        CommandLine{commandLine, um::NarrowText(commandLine.c_str())});
}

} // namespace sim
