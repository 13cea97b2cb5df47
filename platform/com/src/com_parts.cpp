// COM's part in the machine: reset, the check that every CoInitialize was
// balanced, a process's exit, and the test's way to install a class.
#include "apartments.h"
#include "class_registry.h"
#include "inproc_servers.h"

#include <km/process_exit.h>
#include <sim/com_classes.h>
#include <sim/machine.h>
#include <sim/registry_store.h>

namespace {

constexpr uint32_t kRegSz = 1;

void Reset()
{
    com::ResetServers();
    com::ResetApartments();
}

void ForgetProcess(_EPROCESS* process)
{
    com::ForgetServersOf(process);
    com::ForgetApartmentsOf(process);
}

bool AddComParts()
{
    km::AddProcessExitHook(&ForgetProcess);
    sim::AddMachinePart(
        {"apartments", sim::MachineLayer::Com, &Reset, &com::CollectApartmentProblems});
    return true;
}

const bool g_comPartsAdded = AddComParts();

std::vector<uint8_t> StringData(const std::wstring& text)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.c_str());
    return std::vector<uint8_t>(bytes, bytes + (text.size() + 1) * sizeof(wchar_t));
}

} // namespace

namespace sim {

void RegisterInprocServer(const GUID& clsid, const std::wstring& modulePath,
                          const std::wstring& threadingModel)
{
    const std::wstring key =
        L"\\Registry\\Machine\\SOFTWARE\\Classes\\" + com::ClassKey(clsid) + L"\\InprocServer32";
    WriteRegistryValue(key, L"", kRegSz, StringData(modulePath));
    if (!threadingModel.empty()) {
        WriteRegistryValue(key, L"ThreadingModel", kRegSz, StringData(threadingModel));
    }
}

} // namespace sim
