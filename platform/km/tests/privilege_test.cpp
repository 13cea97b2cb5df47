// Privileges per process, the current process and the previous mode, and
// the recorded unload requests.
#include <ntifs.h>

#include <sim/driver_unload.h>
#include <sim/machine.h>
#include <sim/processes.h>

#include <gtest/gtest.h>

namespace {

// At namespace scope the lambdas below can use it without a capture.
const LUID kLoadDriver = RtlConvertLongToLuid(SE_LOAD_DRIVER_PRIVILEGE);

TEST(Privileges, UserModeChecksTheCurrentProcessKernelModeAlwaysHolds)
{
    sim::Process panel = sim::CreateProcess("panel");
    sim::Process admin = sim::CreateProcess("admin tool");
    sim::SetPrivilege(admin, SE_LOAD_DRIVER_PRIVILEGE, true);
    // RunInProcess makes the panel current for the lambda. The user-mode check reads that
    // process's privileges, while the kernel-mode check succeeds although the panel was granted
    // nothing.
    sim::RunInProcess(panel, [] {
        EXPECT_FALSE(SeSinglePrivilegeCheck(kLoadDriver, UserMode));
        EXPECT_TRUE(SeSinglePrivilegeCheck(kLoadDriver, KernelMode));
    });
    sim::RunInProcess(admin, [] { EXPECT_TRUE(SeSinglePrivilegeCheck(kLoadDriver, UserMode)); });
    // Taking the privilege away shows that the check reads the present state and not one fixed
    // when the process was created.
    sim::SetPrivilege(admin, SE_LOAD_DRIVER_PRIVILEGE, false);
    sim::RunInProcess(admin, [] { EXPECT_FALSE(SeSinglePrivilegeCheck(kLoadDriver, UserMode)); });
    sim::ExitProcess(panel);
    sim::ExitProcess(admin);
}

TEST(Processes, EachThreadRunsInItsProcess)
{
    EXPECT_EQ(PsGetCurrentProcess(), sim::SystemProcess());
    EXPECT_EQ(PsGetCurrentProcessId(), reinterpret_cast<HANDLE>(4));
    sim::Process panel = sim::CreateProcess("panel");
    sim::Process asio = sim::CreateProcess("asio host");
    EXPECT_NE(sim::ProcessId(panel), sim::ProcessId(asio));
    sim::RunInProcess(panel, [&] {
        EXPECT_EQ(IoGetCurrentProcess(), panel);
        // The process id is widened to pointer size before it becomes a HANDLE.
        EXPECT_EQ(PsGetCurrentProcessId(),
                  reinterpret_cast<HANDLE>(ULONG_PTR{sim::ProcessId(panel)}));
        // A driver attaches to another process and comes back.
        KAPC_STATE state;
        // The state filled in here is what the detach needs to find its way back, so the two calls
        // must be paired. Detaching returns to the panel, the process current before the attach,
        // and not to the system process.
        KeStackAttachProcess(reinterpret_cast<PKPROCESS>(asio), &state);
        EXPECT_EQ(PsGetCurrentProcess(), asio);
        KeUnstackDetachProcess(&state);
        EXPECT_EQ(PsGetCurrentProcess(), panel);
    });
    EXPECT_EQ(PsGetCurrentProcess(), sim::SystemProcess());
    sim::ExitProcess(panel);
    sim::ExitProcess(asio);
}

TEST(Processes, StillRunningAtTheEndIsAProblem)
{
    sim::Process panel = sim::CreateProcess("panel");
    bool found = false;
    for (const std::string& problem : sim::MachineProblems()) {
        // Searching for the process by name lets the test pass whatever other problems the machine
        // lists.
        found = found || problem.find("process 'panel'") != std::string::npos;
    }
    EXPECT_TRUE(found);
    // Exiting the process keeps it from being reported as a problem once the test is over.
    sim::ExitProcess(panel);
}

TEST(UnloadDriver, RecordsTheServiceAndAnswersTheSetStatus)
{
    UNICODE_STRING service =
        RTL_CONSTANT_STRING(L"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\child");
    EXPECT_EQ(ZwUnloadDriver(&service), STATUS_SUCCESS);
    sim::SetUnloadDriverStatus(STATUS_ACCESS_DENIED);
    EXPECT_EQ(ZwUnloadDriver(&service), STATUS_ACCESS_DENIED);
    // A refused request is recorded like a successful one, hence two entries.
    const std::vector<std::wstring> requests = sim::UnloadDriverRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0], L"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\child");
}

} // namespace
