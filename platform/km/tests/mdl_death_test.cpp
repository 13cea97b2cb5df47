// The verifier's checks of MDLs, views and processes, each caught in a
// death test.
#include <wdm.h>

#include <caller_memory.h>

#include <sim/expect_violation.h>
#include <sim/mdl.h>
#include <sim/pool.h>
#include <sim/processes.h>

#include <gtest/gtest.h>

#include "case_name.h"

namespace {

using sim::Rule;

constexpr ULONG kTag = sim::PoolTag("QtsD");

// Carries one mapping through a case. The block and the MDL are set before MapForUser runs, which
// then fills in the view.
struct Mapped
{
    PVOID block;
    PMDL mdl;
    PVOID view;
};

// Callback for GuardCallerAccess, with a Mapped as its context. A UserMode mapping reports failure
// by raising an exception, not by returning null, so it has to run under that guard. The view
// belongs to the process that is current during the call.
NTSTATUS MapForUser(PVOID context)
{
    auto* mapped = static_cast<Mapped*>(context);
    mapped->view = MmMapLockedPagesSpecifyCache(mapped->mdl, UserMode, MmCached, nullptr, FALSE,
                                                NormalPagePriority);
    return STATUS_SUCCESS;
}

// Describes a nonpaged block with an MDL that belongs to no IRP. The caller keeps both and has to
// free the MDL before the block.
PMDL BuiltMdl(PVOID block, ULONG bytes)
{
    PMDL mdl = IoAllocateMdl(block, bytes, FALSE, FALSE, nullptr);
    MmBuildMdlForNonPagedPool(mdl);
    return mdl;
}

// A page of nonpaged pool mapped into a new process "panel".
Mapped MapIntoPanel(sim::Process panel)
{
    // Takes a full page so that no other pool block shares it. A smaller block may not be mapped
    // to user mode, as a case below shows.
    Mapped mapped{ExAllocatePoolWithTag(NonPagedPoolNx, PAGE_SIZE, kTag), nullptr, nullptr};
    mapped.mdl = BuiltMdl(mapped.block, PAGE_SIZE);
    sim::RunInProcess(panel, [&] { GuardCallerAccess(&MapForUser, &mapped); });
    return mapped;
}

// The steps are a plain function pointer, so the lambdas in the table cannot capture anything and
// have to build all they need themselves.
struct ViolationCase
{
    const char* name;
    void (*violate)();
    Rule rule;
};
Q57_PRINT_CASE_AS_NAME(ViolationCase)

class MdlVerifierStops : public testing::TestWithParam<ViolationCase>
{
};

TEST_P(MdlVerifierStops, TheMachine)
{
    // A death test runs its statement in a child process, so the blocks, MDLs and views the cases
    // abandon do not reach the next test.
    EXPECT_VIOLATION(GetParam().violate(), GetParam().rule);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MdlVerifierStops,
    testing::Values(
        ViolationCase{"unmap_in_the_wrong_process",
                      [] {
                          // The view and the MDL belong together here, so the process is the only
                          // thing wrong.
                          Mapped mapped = MapIntoPanel(sim::CreateProcess("panel"));
                          sim::RunInProcess(sim::CreateProcess("other"),
                                            [&] { MmUnmapLockedPages(mapped.view, mapped.mdl); });
                      },
                      Rule::MdlUnmapWrongProcess},
        ViolationCase{"unmap_from_the_system_process",
                      [] {
                          Mapped mapped = MapIntoPanel(sim::CreateProcess("panel"));
                          // Runs outside any RunInProcess, so panel is no longer the current
                          // process although it still exists.
                          MmUnmapLockedPages(mapped.view, mapped.mdl);
                      },
                      Rule::MdlUnmapWrongProcess},
        ViolationCase{"unmap_with_another_mdl",
                      [] {
                          sim::Process panel = sim::CreateProcess("panel");
                          Mapped mapped = MapIntoPanel(panel);
                          // Covers 16 bytes of the same block, and the unmap runs in the right
                          // process. What fails is the pairing, as the view was made from
                          // mapped.mdl.
                          PMDL other = BuiltMdl(mapped.block, 16);
                          sim::RunInProcess(panel, [&] { MmUnmapLockedPages(mapped.view, other); });
                      },
                      Rule::MdlViewUnknown},
        ViolationCase{"unmap_after_the_process_exited",
                      [] {
                          sim::Process panel = sim::CreateProcess("panel");
                          Mapped mapped = MapIntoPanel(panel);
                          // The view goes away with its process, so the unmap below is reported as
                          // an unknown view and not as a wrong process.
                          sim::ExitProcess(panel);
                          MmUnmapLockedPages(mapped.view, mapped.mdl);
                      },
                      Rule::MdlViewUnknown},
        ViolationCase{"free_mdl_with_a_live_view",
                      [] { IoFreeMdl(MapIntoPanel(sim::CreateProcess("panel")).mdl); },
                      Rule::MdlFreedWithLiveView},
        ViolationCase{
            "free_pool_with_a_live_view",
            [] { ExFreePoolWithTag(MapIntoPanel(sim::CreateProcess("panel")).block, kTag); },
            Rule::PoolFreedWhileMapped},
        ViolationCase{"free_mdl_twice",
                      [] {
                          PMDL mdl = IoAllocateMdl(ExAllocatePoolWithTag(NonPagedPoolNx, 64, kTag),
                                                   64, FALSE, FALSE, nullptr);
                          IoFreeMdl(mdl);
                          IoFreeMdl(mdl);
                      },
                      Rule::MdlUnknown},
        ViolationCase{"system_mapping_of_nonpaged_pool",
                      [] {
                          // MmBuildMdlForNonPagedPool has already given the MDL the block's system
                          // address, so a second system mapping of it is not allowed.
                          PMDL mdl = BuiltMdl(ExAllocatePoolWithTag(NonPagedPoolNx, 64, kTag), 64);
                          MmMapLockedPagesSpecifyCache(mdl, KernelMode, MmCached, nullptr, FALSE,
                                                       NormalPagePriority);
                      },
                      Rule::MdlInvalidSource},
        ViolationCase{
            "user_mapping_of_a_block_sharing_its_page",
            [] {
                // User mappings cover whole pages. With 64 bytes the rest of the page may hold
                // other pool blocks, which the process would then see as well.
                Mapped mapped{ExAllocatePoolWithTag(NonPagedPoolNx, 64, kTag), nullptr, nullptr};
                mapped.mdl = BuiltMdl(mapped.block, 64);
                sim::RunInProcess(sim::CreateProcess("panel"),
                                  [&] { GuardCallerAccess(&MapForUser, &mapped); });
            },
            Rule::MdlInvalidSource},
        ViolationCase{"mdl_for_paged_pool",
                      [] { BuiltMdl(ExAllocatePoolWithTag(PagedPool, PAGE_SIZE, kTag), 64); },
                      Rule::MdlInvalidSource},
        ViolationCase{"unguarded_user_mapping_that_fails",
                      [] {
                          // A full page keeps the source valid, so the case reaches the injected
                          // failure instead of stopping at MdlInvalidSource.
                          PMDL mdl = BuiltMdl(
                              ExAllocatePoolWithTag(NonPagedPoolNx, PAGE_SIZE, kTag), PAGE_SIZE);
                          sim::FailNextUserMappings(1);
                          sim::RunInProcess(sim::CreateProcess("panel"), [&] {
                              // Called directly instead of through GuardCallerAccess, so nothing
                              // handles the exception that the failed mapping raises.
                              MmMapLockedPagesSpecifyCache(mdl, UserMode, MmCached, nullptr, FALSE,
                                                           NormalPagePriority);
                          });
                      },
                      Rule::ExceptionNotHandled},
        ViolationCase{"user_mapping_outside_a_user_process",
                      [] {
                          Mapped mapped{ExAllocatePoolWithTag(NonPagedPoolNx, PAGE_SIZE, kTag),
                                        nullptr, nullptr};
                          mapped.mdl = BuiltMdl(mapped.block, PAGE_SIZE);
                          // The guard and the page-sized block are in order. Only the user process
                          // around the call is absent, which counts as misuse of the simulation
                          // and not as an MDL error.
                          GuardCallerAccess(&MapForUser, &mapped);
                      },
                      Rule::SimulationMisuse},
        ViolationCase{"exit_twice",
                      [] {
                          sim::Process panel = sim::CreateProcess("panel");
                          sim::ExitProcess(panel);
                          sim::ExitProcess(panel);
                      },
                      Rule::SimulationMisuse}),
    sim::CaseName());

} // namespace
