// ShellExecuteW/A: every call is recorded; "open" (or no verb) of an
// installed program starts it with the parameters after its quoted name.
// Documents and other verbs have no associations on this machine.
#include "programs_state.h"

#include <shellapi.h>

#include <sim/machine.h>
#include <sim/shell.h>

#include <cwctype>
#include <mutex>

namespace gui {
namespace {

std::mutex g_lock;
std::vector<sim::ShellExecution> g_executions;

std::wstring Text(LPCWSTR text)
{
    return text == nullptr ? std::wstring() : std::wstring(text);
}

std::wstring Widen(LPCSTR text)
{
    std::wstring wide;
    for (; text != nullptr && *text != '\0'; ++text) {
        wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*text)));
    }
    return wide;
}

bool IsOpenVerb(const std::wstring& verb)
{
    std::wstring upper;
    for (wchar_t c : verb) {
        upper.push_back(static_cast<wchar_t>(std::towupper(c)));
    }
    return upper.empty() || upper == L"OPEN";
}

INT_PTR Execute(const sim::ShellExecution& request)
{
    INT_PTR result = SE_ERR_FNF;
    if (request.file.empty()) {
        result = SE_ERR_FNF;
    } else if (!IsOpenVerb(request.operation)) {
        result = SE_ERR_NOASSOC;
    } else {
        std::wstring commandLine = L"\"" + request.file + L"\"";
        if (!request.parameters.empty()) {
            commandLine += L" " + request.parameters;
        }
        // Any value above 32 means success; Windows gives no more meaning.
        if (StartProgramFromCommandLine(commandLine, request.showCommand) != 0) {
            result = 42;
        }
    }
    sim::ShellExecution recorded = request;
    recorded.result = result;
    std::lock_guard<std::mutex> lock(g_lock);
    g_executions.push_back(recorded);
    return result;
}

void ResetExecutions()
{
    std::lock_guard<std::mutex> lock(g_lock);
    g_executions.clear();
}

const bool g_partAdded =
    (sim::AddMachinePart({"shell executions", sim::MachineLayer::Gui, &ResetExecutions, nullptr}),
     true);

} // namespace
} // namespace gui

HINSTANCE WINAPI ShellExecuteW(HWND hwnd, LPCWSTR lpOperation, LPCWSTR lpFile, LPCWSTR lpParameters,
                               LPCWSTR lpDirectory, INT nShowCmd)
{
    const INT_PTR result =
        gui::Execute({hwnd, gui::Text(lpOperation), gui::Text(lpFile), gui::Text(lpParameters),
                      gui::Text(lpDirectory), nShowCmd, 0});
    return reinterpret_cast<HINSTANCE>(result);
}

HINSTANCE WINAPI ShellExecuteA(HWND hwnd, LPCSTR lpOperation, LPCSTR lpFile, LPCSTR lpParameters,
                               LPCSTR lpDirectory, INT nShowCmd)
{
    const std::wstring operation = gui::Widen(lpOperation);
    const std::wstring file = gui::Widen(lpFile);
    const std::wstring parameters = gui::Widen(lpParameters);
    const std::wstring directory = gui::Widen(lpDirectory);
    return ShellExecuteW(hwnd, operation.c_str(), file.c_str(), parameters.c_str(),
                         directory.c_str(), nShowCmd);
}

namespace sim {

std::vector<ShellExecution> ShellExecutions()
{
    std::lock_guard<std::mutex> lock(gui::g_lock);
    return gui::g_executions;
}

} // namespace sim
