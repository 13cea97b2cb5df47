// Probes and the caller-memory guard: good and bad caller addresses, each
// answered with the status the exception carries, and raises that no guard
// catches stopping the machine.
#include <wdm.h>

#include <caller_memory.h>

#include <sim/expect_violation.h>
#include <sim/mdl.h>
#include <sim/pool.h>
#include <sim/processes.h>

#include <gtest/gtest.h>

#include "case_name.h"

#include <vector>

namespace {

constexpr ULONG kTag = sim::PoolTag("QtsP");

// Has the shape GuardCallerAccess expects: one context pointer in, a status out. A UserMode
// mapping reports failure by raising an exception, so the call has to run under the guard, and the
// resulting address travels back through the MDL.
NTSTATUS MapForUser(PVOID context)
{
    auto* mdl = static_cast<PMDL>(context);
    mdl->Next = static_cast<PMDL>(
        MmMapLockedPagesSpecifyCache(mdl, UserMode, MmCached, nullptr, FALSE, NormalPagePriority));
    return STATUS_SUCCESS;
}

// A process with one writable view of a pool page, and one page of its
// range that nothing maps.
class CallerMemory : public testing::Test
{
protected:
    void SetUp() override
    {
        // A pool block of PAGE_SIZE starts on a page boundary. The view therefore starts on one
        // too, and m_view + PAGE_SIZE is the first byte beyond it.
        m_block = ExAllocatePoolWithTag(NonPagedPoolNx, PAGE_SIZE, kTag);
        RtlZeroMemory(m_block, PAGE_SIZE);
        m_mdl = IoAllocateMdl(m_block, PAGE_SIZE, FALSE, FALSE, nullptr);
        MmBuildMdlForNonPagedPool(m_mdl);
        // A user view belongs to the process that is current when it is made, so the mapping runs
        // inside m_process.
        sim::RunInProcess(m_process, [&] { ASSERT_EQ(GuardCallerAccess(&MapForUser, m_mdl), 0); });
        // MapForUser parks the view in the MDL's unused link field.
        m_view = static_cast<UCHAR*>(static_cast<PVOID>(m_mdl->Next));
        // A non-null Next would make this MDL look like the head of a chain, so the link is
        // cleared before the MDL is used again.
        m_mdl->Next = nullptr;
        // Views are placed at rising addresses, so the page after the view is unmapped.
        m_unmapped = m_view + PAGE_SIZE;
    }

    // Undoes SetUp in reverse: the view goes first, in the process that owns it, then the MDL
    // describing the pages, then the pool block beneath. The process must outlive its view, so it
    // exits after the unmapping.
    void TearDown() override
    {
        sim::RunInProcess(m_process, [&] { MmUnmapLockedPages(m_view, m_mdl); });
        IoFreeMdl(m_mdl);
        ExFreePoolWithTag(m_block, kTag);
        sim::ExitProcess(m_process);
        if (m_other != nullptr) {
            sim::ExitProcess(m_other);
        }
    }

    sim::Process m_process = sim::CreateProcess("panel");
    // Stays null unless a test needs a second process; TearDown then ends that one as well.
    sim::Process m_other = nullptr;
    PVOID m_block = nullptr;
    PMDL m_mdl = nullptr;
    UCHAR* m_view = nullptr;
    UCHAR* m_unmapped = nullptr;
};

// The parameter table is built before any fixture exists, so a case can only name a kind of
// address. Probes::Address turns it into a real one after SetUp has run.
enum class Where
{
    Null,
    KernelPool,
    View,
    ViewMisaligned,
    Unmapped,
    Wrapping,
    HostStack,
};

// One address, length and alignment, with the status expected from copying out of that address
// (read) and into it (write).
struct ProbeCase
{
    const char* name;
    Where where;
    SIZE_T length;
    ULONG alignment;
    NTSTATUS read;
    NTSTATUS write;
};
Q57_PRINT_CASE_AS_NAME(ProbeCase)

class Probes : public CallerMemory, public testing::WithParamInterface<ProbeCase>
{
protected:
    // The stack buffer is passed in because it has to live in the test body, where it outlasts
    // both copies.
    UCHAR* Address(Where where, UCHAR* stack)
    {
        switch (where) {
        case Where::Null: return nullptr;
        case Where::KernelPool: return static_cast<UCHAR*>(m_block);
        case Where::View: return m_view;
        // The view is page aligned, so adding 2 breaks the 4-byte alignment its case asks for.
        case Where::ViewMisaligned: return m_view + 2;
        case Where::Unmapped: return m_unmapped;
        // Four bytes below the top of the address space: a 16-byte range from here wraps past
        // zero, so its computed end lies below its start.
        case Where::Wrapping: return reinterpret_cast<UCHAR*>(~ULONG_PTR{0} - 3);
        case Where::HostStack: return stack;
        }
        return nullptr;
    }
};

TEST_P(Probes, AnswerTheStatusOfTheException)
{
    const ProbeCase& c = GetParam();
    UCHAR stack[16] = {};
    // Room for the longest case's copy.
    std::vector<ULONG_PTR> buffer(2 * PAGE_SIZE / sizeof(ULONG_PTR), 0x1111);
    UCHAR* address = Address(c.where, stack);
    // No case expects STATUS_UNSUCCESSFUL, so a copy that never ran cannot pass.
    NTSTATUS read = STATUS_UNSUCCESSFUL;
    NTSTATUS write = STATUS_UNSUCCESSFUL;
    // User addresses are judged against the current process, so both copies run inside the one
    // that owns the view.
    sim::RunInProcess(m_process, [&] {
        read = CopyFromCallerMemory(buffer.data(), address, c.length, c.alignment);
        write = CopyToCallerMemory(address, buffer.data(), c.length, c.alignment);
    });
    EXPECT_EQ(read, c.read);
    EXPECT_EQ(write, c.write);
}

constexpr NTSTATUS kOk = STATUS_SUCCESS;
constexpr NTSTATUS kAv = STATUS_ACCESS_VIOLATION;
constexpr NTSTATUS kMisaligned = STATUS_DATATYPE_MISALIGNMENT;

// A zero length succeeds even at null, because there is no byte to check. The 2 * PAGE_SIZE range
// starts on valid memory and leaves the view after its first page, so checking the start address
// alone would not catch it.
INSTANTIATE_TEST_SUITE_P(
    Cases, Probes,
    testing::Values(ProbeCase{"view", Where::View, 8, 8, kOk, kOk},
                    ProbeCase{"zero_length_anywhere", Where::Null, 0, 4, kOk, kOk},
                    ProbeCase{"null", Where::Null, 4, 4, kAv, kAv},
                    ProbeCase{"kernel_address", Where::KernelPool, 8, 4, kAv, kAv},
                    ProbeCase{"unmapped_user_address", Where::Unmapped, 8, 4, kAv, kAv},
                    ProbeCase{"range_running_off_the_view", Where::View, 2 * PAGE_SIZE, 4, kAv,
                              kAv},
                    ProbeCase{"overflowing_range", Where::Wrapping, 16, 1, kAv, kAv},
                    ProbeCase{"misaligned", Where::ViewMisaligned, 8, 4, kMisaligned, kMisaligned},
                    ProbeCase{"host_memory_is_the_program_s", Where::HostStack, 8, 4, kOk, kOk}),
    sim::CaseName());

// Uses the same numeric address that is valid in m_process. Only the current process differs, so
// the refusal comes from the missing mapping there.
TEST_F(CallerMemory, AnotherProcessesViewIsNoUserMemoryOfTheCaller)
{
    m_other = sim::CreateProcess("other");
    ULONG word = 0;
    NTSTATUS status = STATUS_SUCCESS;
    sim::RunInProcess(m_other, [&] { status = CopyFromCallerMemory(&word, m_view, 4, 4); });
    EXPECT_EQ(status, STATUS_ACCESS_VIOLATION);
}

TEST_F(CallerMemory, CopiesReachTheViewAndTheKernelSeesThem)
{
    const ULONG value = 0x12345678;
    ULONG back = 0;
    sim::RunInProcess(m_process, [&] {
        EXPECT_EQ(CopyToCallerMemory(m_view + 8, &value, sizeof value, 4), STATUS_SUCCESS);
        EXPECT_EQ(CopyFromCallerMemory(&back, m_view + 8, sizeof back, 4), STATUS_SUCCESS);
    });
    EXPECT_EQ(back, value);
    // The view and the pool block are the same physical page, so byte offset 8 in the view is
    // ULONG index 2 in the block.
    EXPECT_EQ(static_cast<ULONG*>(m_block)[2], value);
}

NTSTATUS RaiseCancelled(PVOID)
{
    ExRaiseStatus(STATUS_CANCELLED);
}

NTSTATUS NestedGuard(PVOID)
{
    // The inner guard turns the raise into its return value and execution goes on here. Had the
    // raise escaped, the outer guard would report STATUS_CANCELLED in place of STATUS_DEVICE_BUSY.
    EXPECT_EQ(GuardCallerAccess(&RaiseCancelled, nullptr), STATUS_CANCELLED);
    return STATUS_DEVICE_BUSY;
}

TEST(CallerMemoryGuard, RaiseReachesTheInnermostGuardOnly)
{
    EXPECT_EQ(GuardCallerAccess(&NestedGuard, nullptr), STATUS_DEVICE_BUSY);
}

TEST(CallerMemoryGuardDeathTest, RaiseOutsideAGuardStopsTheMachine)
{
    // A null address with a non-zero length makes the probe raise, just as the explicit raise
    // below does, and here no guard is active to receive it.
    EXPECT_VIOLATION(ProbeForRead(nullptr, 4, 4), sim::Rule::ExceptionNotHandled);
    EXPECT_VIOLATION(ExRaiseStatus(STATUS_ACCESS_VIOLATION), sim::Rule::ExceptionNotHandled);
}

} // namespace
