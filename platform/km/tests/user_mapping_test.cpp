// MDLs mapped into user processes: the view aliases the pool block's pages
// at an address of the process, leaks of MDLs and views are reported, and a
// failed user mapping raises into the guard.
#include <wdm.h>

#include <caller_memory.h>

#include <sim/mdl.h>
#include <sim/machine.h>
#include <sim/pool.h>
#include <sim/processes.h>

#include <gtest/gtest.h>

#include "case_name.h"

#include <cstring>
#include <string>

namespace {

// Builds MDLs over a three-page nonpaged block, maps them into simulated processes and checks the
// views from both sides. Map enters the target process and runs MapForUser under
// GuardCallerAccess, with a MapRequest carrying the MDL in and the address out, so a raised status
// arrives as an ordinary return value. The normal order of release is to unmap the view in its own
// process, then free the MDL, and leave the block to TearDown.
constexpr ULONG kTag = sim::PoolTag("QtsM");

// Bundles input and output because the guarded callback receives a single context pointer.
struct MapRequest
{
    PMDL mdl;
    PVOID address;
};

// For UserMode the mapping call raises on failure instead of returning null, so there is no null
// check here and the return is reached only after a successful mapping.
NTSTATUS MapForUser(PVOID context)
{
    auto* request = static_cast<MapRequest*>(context);
    request->address = MmMapLockedPagesSpecifyCache(request->mdl, UserMode, MmCached, nullptr,
                                                    FALSE, NormalPagePriority);
    return STATUS_SUCCESS;
}

// A zeroed nonpaged block, its MDL, and views of it made in processes.
class UserMapping : public testing::Test
{
protected:
    void SetUp() override
    {
        m_block = static_cast<UCHAR*>(ExAllocatePoolWithTag(NonPagedPoolNx, kBytes, kTag));
        ASSERT_NE(m_block, nullptr);
        RtlZeroMemory(m_block, kBytes);
    }

    void TearDown() override
    {
        // Null means that the test has already ended the process itself, and it must not be ended
        // a second time.
        if (m_process != nullptr) {
            sim::ExitProcess(m_process);
        }
        ExFreePoolWithTag(m_block, kTag);
    }

    // Describes `length` bytes of the block from `offset` on. MmBuildMdlForNonPagedPool fills in
    // the pages without locking them, so the caller owes an IoFreeMdl but no unlock.
    PMDL BuildMdl(SIZE_T offset, ULONG length)
    {
        PMDL mdl = IoAllocateMdl(m_block + offset, length, FALSE, FALSE, nullptr);
        EXPECT_NE(mdl, nullptr);
        MmBuildMdlForNonPagedPool(mdl);
        return mdl;
    }

    // Maps `mdl` in `process` under the guard; the guard's status.
    NTSTATUS Map(sim::Process process, PMDL mdl, PVOID* address)
    {
        MapRequest request{mdl, nullptr};
        // Starts as a failure so that success can come only from the guard.
        NTSTATUS status = STATUS_UNSUCCESSFUL;
        sim::RunInProcess(process, [&] { status = GuardCallerAccess(&MapForUser, &request); });
        *address = request.address;
        return status;
    }

    // A user view belongs to the process it was made in, so the unmapping has to run there as
    // well.
    static void Unmap(sim::Process process, PVOID address, PMDL mdl)
    {
        sim::RunInProcess(process, [&] { MmUnmapLockedPages(address, mdl); });
    }

    static constexpr SIZE_T kBytes = 3 * PAGE_SIZE;
    UCHAR* m_block = nullptr;
    sim::Process m_process = sim::CreateProcess("asio host");
};

TEST_F(UserMapping, ViewAliasesTheKernelMemoryAtAUserAddress)
{
    // From inside the block, so that the view must keep the byte offset.
    constexpr SIZE_T kOffset = PAGE_SIZE + 0x10;
    PMDL mdl = BuildMdl(kOffset, 80);
    EXPECT_EQ(MmGetMdlVirtualAddress(mdl), m_block + kOffset);
    EXPECT_EQ(MmGetMdlByteCount(mdl), 80u);
    // Nonpaged pool already has a system address, so the MDL answers with the block's own address
    // and not with a second kernel mapping.
    EXPECT_EQ(MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority), m_block + kOffset);

    PVOID view = nullptr;
    ASSERT_EQ(Map(m_process, mdl, &view), STATUS_SUCCESS);
    ASSERT_NE(view, nullptr);
    auto* user = static_cast<UCHAR*>(view);
    EXPECT_NE(user, m_block + kOffset);
    EXPECT_TRUE(sim::IsUserAddress(m_process, user, 80));
    // The offset is 0x1010 with pages of 0x1000 bytes, so both remainders must be 0x10.
    EXPECT_EQ(reinterpret_cast<ULONG_PTR>(user) % PAGE_SIZE, kOffset % PAGE_SIZE);

    m_block[kOffset + 3] = 0x5A; // the kernel writes, the process reads
    EXPECT_EQ(user[3], 0x5A);
    // Index 79 is the last byte of the 80-byte view.
    user[79] = 0xA5; // and back
    EXPECT_EQ(m_block[kOffset + 79], 0xA5);

    Unmap(m_process, view, mdl);
    IoFreeMdl(mdl);
}

TEST_F(UserMapping, EachProcessGetsItsOwnViewOfTheSamePages)
{
    PMDL mdl = BuildMdl(0, PAGE_SIZE);
    // TearDown ends m_process alone, so this second process has to be ended by the test.
    sim::Process panel = sim::CreateProcess("panel");
    PVOID asioView = nullptr;
    PVOID panelView = nullptr;
    ASSERT_EQ(Map(m_process, mdl, &asioView), STATUS_SUCCESS);
    ASSERT_EQ(Map(panel, mdl, &panelView), STATUS_SUCCESS);
    EXPECT_TRUE(sim::IsUserAddress(panel, panelView, PAGE_SIZE));
    EXPECT_FALSE(sim::IsUserAddress(panel, asioView, PAGE_SIZE));
    static_cast<UCHAR*>(asioView)[100] = 7;
    EXPECT_EQ(static_cast<UCHAR*>(panelView)[100], 7);
    Unmap(panel, panelView, mdl);
    Unmap(m_process, asioView, mdl);
    IoFreeMdl(mdl);
    sim::ExitProcess(panel);
}

TEST_F(UserMapping, UnmappedViewNoLongerReachesTheMemory)
{
    PMDL mdl = BuildMdl(0, PAGE_SIZE);
    PVOID view = nullptr;
    ASSERT_EQ(Map(m_process, mdl, &view), STATUS_SUCCESS);
    Unmap(m_process, view, mdl);
    ULONG word = 0;
    // Starts as success, so the access violation below must come from the copy.
    NTSTATUS status = STATUS_SUCCESS;
    sim::RunInProcess(m_process,
                      [&] { status = CopyFromCallerMemory(&word, view, sizeof word, 4); });
    EXPECT_EQ(status, STATUS_ACCESS_VIOLATION);
    IoFreeMdl(mdl);
}

TEST_F(UserMapping, FailedUserMappingRaisesIntoTheGuard)
{
    PMDL mdl = BuildMdl(0, PAGE_SIZE);
    sim::FailNextUserMappings(1);
    PVOID view = nullptr;
    EXPECT_EQ(Map(m_process, mdl, &view), STATUS_INSUFFICIENT_RESOURCES);
    // Still null because the exception left MapForUser before it could store an address.
    EXPECT_EQ(view, nullptr);
    EXPECT_TRUE(sim::UserViews().empty());
    IoFreeMdl(mdl);
}

TEST_F(UserMapping, FailedMdlAllocationAnswersNull)
{
    sim::FailAllocationsWithTag(sim::PoolTag("Mdl "));
    EXPECT_EQ(IoAllocateMdl(m_block, PAGE_SIZE, FALSE, FALSE, nullptr), nullptr);
    // Lifts the fault so that it does not reach later MDL allocations.
    sim::ClearPoolFaults();
}

enum class Leave
{
    MdlOnly,    // the view unmapped, the MDL never freed
    ViewAndMdl, // nothing released
    ViewAtExit, // the process exits with the view mapped
};

struct LeakCase
{
    const char* name;
    Leave leave;
    // A fragment searched for within the problem messages, not a whole message.
    const char* reported;
};
Q57_PRINT_CASE_AS_NAME(LeakCase)

class MappingLeaks : public UserMapping, public testing::WithParamInterface<LeakCase>
{
};

TEST_P(MappingLeaks, AreProblemsOfTheTest)
{
    PMDL mdl = BuildMdl(0, PAGE_SIZE);
    PVOID view = nullptr;
    ASSERT_EQ(Map(m_process, mdl, &view), STATUS_SUCCESS);
    // ViewAndMdl takes neither branch, since leaving both in place is the case itself.
    if (GetParam().leave == Leave::MdlOnly) {
        Unmap(m_process, view, mdl);
    } else if (GetParam().leave == Leave::ViewAtExit) {
        sim::ExitProcess(m_process);
    }

    bool found = false;
    for (const std::string& problem : sim::MachineProblems()) {
        found = found || problem.find(GetParam().reported) != std::string::npos;
    }
    EXPECT_TRUE(found) << "expected a problem with \"" << GetParam().reported << "\"";

    // Release what the case left, so that the test ends clean.
    if (GetParam().leave == Leave::ViewAndMdl) {
        Unmap(m_process, view, mdl);
    }
    if (GetParam().leave == Leave::ViewAtExit) {
        // The process is gone, so its view can no longer be unmapped there and its record is
        // dropped instead. Clearing m_process keeps TearDown from ending the process again.
        sim::ForgetExitedViews();
        m_process = nullptr;
    }
    // The MDL is still allocated in all three cases, so it is freed here for each.
    IoFreeMdl(mdl);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MappingLeaks,
    testing::Values(LeakCase{"mdl_never_freed", Leave::MdlOnly, "was never freed with IoFreeMdl"},
                    LeakCase{"view_never_unmapped", Leave::ViewAndMdl, "is still mapped"},
                    LeakCase{"view_left_at_process_exit", Leave::ViewAtExit,
                             "was still mapped when the process exited"}),
    sim::CaseName());

} // namespace
