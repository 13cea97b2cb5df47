// MDLs and their views. A user-mode view is a second mapping of the pool
// block's own pages (mremap of a shared mapping with old size 0) at fresh
// addresses in the current process's user range; unmapping it puts the
// range's inaccessible reservation back, so a stale user address faults.
#include "mdl_state.h"
#include "io_state.h"
#include "object_table.h"
#include "pool_blocks.h"
#include "probe_state.h"
#include "process_state.h"

#include <sim/mdl.h>
#include <sim/pool.h>
#include <sim/verifier.h>

#include <cstdio>
#include <map>
#include <mutex>

#include <sys/mman.h>

namespace {

constexpr ULONG kMdlTag = sim::PoolTag("Mdl ");

struct View
{
    PMDL mdl;
    PEPROCESS process;
    ULONG_PTR pages;  // first page of the view
    SIZE_T bytes;     // whole pages
    ULONG_PTR source; // first page of the mapped memory
    bool writable;
};

struct Mdls
{
    std::mutex lock;
    std::map<PMDL, uint64_t> live; // with its serial
    uint64_t serial = 0;
    std::map<ULONG_PTR, View> views; // by the address MmMapLockedPages... returned
    std::map<ULONG_PTR, std::string> tornDown;
    std::vector<std::string> exitProblems;
    int failNextUserMappings = 0;
};

Mdls& TheMdls()
{
    static Mdls mdls;
    return mdls;
}

// Puts the range's reservation back over a view's pages.
void Unmap(const View& view)
{
    mmap(reinterpret_cast<void*>(view.pages), view.bytes, PROT_NONE,
         MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED | MAP_NORESERVE, -1, 0);
}

void CheckKnown(Mdls& mdls, const char* call, PMDL mdl)
{
    if (mdls.live.count(mdl) == 0) {
        sim::ReportViolation(sim::Rule::MdlUnknown, call,
                             "%p is not an MDL from IoAllocateMdl (or was freed)",
                             static_cast<void*>(mdl));
    }
}

std::string ViewLine(ULONG_PTR address, const View& view)
{
    char line[200];
    std::snprintf(line, sizeof line, "view %p of MDL %p (%zu bytes) in %s",
                  reinterpret_cast<void*>(address), static_cast<void*>(view.mdl), view.bytes,
                  km::DescribeProcess(view.process).c_str());
    return line;
}

// The pages an MDL describes, or a stop when they are not whole pages of
// one pool block of their own: a user view of anything else would show the
// process other allocations sharing those pages.
ULONG_PTR SourcePagesOf(const char* call, PMDL mdl, SIZE_T bytes)
{
    const void* start = MmGetMdlVirtualAddress(mdl);
    km::PoolBlock block{};
    if (!km::FindPoolBlock(start, &block) || block.mappedBytes == 0) {
        sim::ReportViolation(sim::Rule::MdlInvalidSource, call,
                             "MDL %p describes %p, which is not in a pool block of whole pages; "
                             "memory mapped to user space must be",
                             static_cast<void*>(mdl), start);
    }
    const auto source = reinterpret_cast<ULONG_PTR>(mdl->StartVa);
    if (source + bytes > reinterpret_cast<ULONG_PTR>(block.address) + block.mappedBytes) {
        sim::ReportViolation(sim::Rule::MdlInvalidSource, call,
                             "MDL %p runs past the end of pool block %p", static_cast<void*>(mdl),
                             block.address);
    }
    return source;
}

PVOID MapIntoUser(const char* call, PMDL mdl, ULONG priority)
{
    km::CheckIrqlAtMost(call, APC_LEVEL);
    PEPROCESS process = km::CurrentProcess();
    if (process == km::SystemProcess()) {
        sim::ReportViolation(sim::Rule::SimulationMisuse, call,
                             "UserMode mapping on a thread that runs in no user process");
    }
    const SIZE_T bytes =
        ADDRESS_AND_SIZE_TO_SPAN_PAGES(MmGetMdlVirtualAddress(mdl), mdl->ByteCount) * PAGE_SIZE;
    const ULONG_PTR source = SourcePagesOf(call, mdl, bytes);
    Mdls& mdls = TheMdls();
    bool fail;
    {
        std::lock_guard<std::mutex> lock(mdls.lock);
        fail = mdls.failNextUserMappings > 0;
        mdls.failNextUserMappings -= fail ? 1 : 0;
    }
    void* pages = fail ? nullptr : km::TakeUserAddresses(process, bytes);
    if (pages != nullptr) {
        pages =
            mremap(reinterpret_cast<void*>(source), 0, bytes, MREMAP_MAYMOVE | MREMAP_FIXED, pages);
    }
    if (pages == nullptr || pages == MAP_FAILED) {
        // As on Windows: a user-mode mapping that cannot be made raises.
        km::RaiseStatus(call, STATUS_INSUFFICIENT_RESOURCES);
    }
    const bool writable = (priority & MdlMappingNoWrite) == 0;
    if (!writable) {
        mprotect(pages, bytes, PROT_READ);
    }
    const ULONG_PTR address = reinterpret_cast<ULONG_PTR>(pages) + mdl->ByteOffset;
    std::lock_guard<std::mutex> lock(mdls.lock);
    mdls.views[address] =
        View{mdl, process, reinterpret_cast<ULONG_PTR>(pages), bytes, source, writable};
    return reinterpret_cast<PVOID>(address);
}

} // namespace

namespace km {

bool HasUserViewsOf(const void* address, SIZE_T size)
{
    const auto start = reinterpret_cast<ULONG_PTR>(address);
    Mdls& mdls = TheMdls();
    std::lock_guard<std::mutex> lock(mdls.lock);
    for (const auto& [base, view] : mdls.views) {
        if (view.source < start + size && start < view.source + view.bytes) {
            return true;
        }
    }
    return false;
}

bool IsMappedUserPage(const void* address, bool* writable)
{
    const auto byte = reinterpret_cast<ULONG_PTR>(address);
    PEPROCESS process = CurrentProcess();
    Mdls& mdls = TheMdls();
    std::lock_guard<std::mutex> lock(mdls.lock);
    for (const auto& [base, view] : mdls.views) {
        if (view.process == process && byte >= view.pages && byte < view.pages + view.bytes) {
            *writable = view.writable;
            return true;
        }
    }
    return false;
}

void TearDownViewsOf(PEPROCESS process)
{
    Mdls& mdls = TheMdls();
    std::lock_guard<std::mutex> lock(mdls.lock);
    for (auto view = mdls.views.begin(); view != mdls.views.end();) {
        if (view->second.process != process) {
            ++view;
            continue;
        }
        const std::string line = ViewLine(view->first, view->second);
        mdls.exitProblems.push_back(line + " was still mapped when the process exited");
        mdls.tornDown[view->first] = line;
        Unmap(view->second);
        view = mdls.views.erase(view);
    }
}

void ResetMdls()
{
    Mdls& mdls = TheMdls();
    std::lock_guard<std::mutex> lock(mdls.lock);
    for (const auto& [address, view] : mdls.views) {
        Unmap(view);
    }
    // The MDLs themselves are pool blocks, which the pool's reset releases.
    mdls.live.clear();
    mdls.serial = 0;
    mdls.views.clear();
    mdls.tornDown.clear();
    mdls.exitProblems.clear();
    mdls.failNextUserMappings = 0;
}

void CollectMdlProblems(std::vector<std::string>& problems)
{
    Mdls& mdls = TheMdls();
    std::lock_guard<std::mutex> lock(mdls.lock);
    char line[200];
    for (const auto& [mdl, serial] : mdls.live) {
        std::snprintf(line, sizeof line,
                      "MDL %p (%u bytes at %p, MDL #%llu) was never freed with IoFreeMdl",
                      static_cast<void*>(mdl), mdl->ByteCount, MmGetMdlVirtualAddress(mdl),
                      static_cast<unsigned long long>(serial));
        problems.push_back(line);
    }
    for (const auto& [address, view] : mdls.views) {
        problems.push_back(ViewLine(address, view) + " is still mapped");
    }
    problems.insert(problems.end(), mdls.exitProblems.begin(), mdls.exitProblems.end());
}

} // namespace km

PMDL NTAPI IoAllocateMdl(PVOID VirtualAddress, ULONG Length, BOOLEAN SecondaryBuffer,
                         BOOLEAN ChargeQuota, struct _IRP* Irp)
{
    UNREFERENCED_PARAMETER(ChargeQuota);
    km::CheckIrqlAtMost("IoAllocateMdl", DISPATCH_LEVEL);
    if (Length == 0) {
        sim::ReportViolation(sim::Rule::AssertionFailed, "IoAllocateMdl",
                             "the length of the buffer described is zero");
    }
    if (SecondaryBuffer || Irp != nullptr) {
        sim::ReportViolation(sim::Rule::SimulationMisuse, "IoAllocateMdl",
                             "MDLs chained to an IRP are not built; pass FALSE and NULL");
    }
    const ULONG pages = ADDRESS_AND_SIZE_TO_SPAN_PAGES(VirtualAddress, Length);
    // The MDL is followed by its page-frame array, as on Windows.
    const SIZE_T size = sizeof(MDL) + pages * sizeof(ULONG_PTR);
    auto* mdl = static_cast<PMDL>(ExAllocatePoolWithTag(NonPagedPoolNx, size, kMdlTag));
    if (mdl == nullptr) {
        return nullptr;
    }
    RtlZeroMemory(mdl, size);
    mdl->Size = static_cast<CSHORT>(size);
    mdl->StartVa = PAGE_ALIGN(VirtualAddress);
    mdl->ByteOffset = BYTE_OFFSET(VirtualAddress);
    mdl->ByteCount = Length;
    Mdls& mdls = TheMdls();
    std::lock_guard<std::mutex> lock(mdls.lock);
    mdls.live[mdl] = ++mdls.serial;
    return mdl;
}

VOID NTAPI IoFreeMdl(PMDL Mdl)
{
    km::CheckIrqlAtMost("IoFreeMdl", DISPATCH_LEVEL);
    Mdls& mdls = TheMdls();
    {
        std::lock_guard<std::mutex> lock(mdls.lock);
        CheckKnown(mdls, "IoFreeMdl", Mdl);
        for (const auto& [address, view] : mdls.views) {
            if (view.mdl == Mdl) {
                sim::ReportViolation(sim::Rule::MdlFreedWithLiveView, "IoFreeMdl",
                                     "MDL %p still has %s", static_cast<void*>(Mdl),
                                     ViewLine(address, view).c_str());
            }
        }
        mdls.live.erase(Mdl);
    }
    ExFreePoolWithTag(Mdl, kMdlTag);
}

VOID NTAPI MmBuildMdlForNonPagedPool(PMDL MemoryDescriptorList)
{
    km::CheckIrqlAtMost("MmBuildMdlForNonPagedPool", DISPATCH_LEVEL);
    PMDL mdl = MemoryDescriptorList;
    {
        Mdls& mdls = TheMdls();
        std::lock_guard<std::mutex> lock(mdls.lock);
        CheckKnown(mdls, "MmBuildMdlForNonPagedPool", mdl);
    }
    void* start = MmGetMdlVirtualAddress(mdl);
    km::PoolBlock block{};
    if (km::FindPoolBlock(start, &block) && block.paged) {
        sim::ReportViolation(sim::Rule::MdlInvalidSource, "MmBuildMdlForNonPagedPool",
                             "MDL %p describes %p in a paged pool block", static_cast<void*>(mdl),
                             start);
    }
    if (km::ProcessOwningAddress(start) != nullptr) {
        sim::ReportViolation(sim::Rule::MdlInvalidSource, "MmBuildMdlForNonPagedPool",
                             "MDL %p describes user address %p", static_cast<void*>(mdl), start);
    }
    auto* frames = reinterpret_cast<ULONG_PTR*>(mdl + 1);
    const ULONG pages = ADDRESS_AND_SIZE_TO_SPAN_PAGES(start, mdl->ByteCount);
    for (ULONG i = 0; i < pages; ++i) {
        frames[i] = reinterpret_cast<ULONG_PTR>(mdl->StartVa) / PAGE_SIZE + i;
    }
    mdl->MdlFlags |= MDL_SOURCE_IS_NONPAGED_POOL;
    mdl->MappedSystemVa = start;
    mdl->Process = nullptr;
}

PVOID NTAPI MmMapLockedPagesSpecifyCache(PMDLX MemoryDescriptorList, KPROCESSOR_MODE AccessMode,
                                         MEMORY_CACHING_TYPE CacheType, PVOID RequestedAddress,
                                         ULONG BugCheckOnFailure, ULONG Priority)
{
    UNREFERENCED_PARAMETER(CacheType);
    UNREFERENCED_PARAMETER(BugCheckOnFailure);
    const char* call = "MmMapLockedPagesSpecifyCache";
    PMDL mdl = MemoryDescriptorList;
    {
        Mdls& mdls = TheMdls();
        std::lock_guard<std::mutex> lock(mdls.lock);
        CheckKnown(mdls, call, mdl);
    }
    if ((mdl->MdlFlags & (MDL_PAGES_LOCKED | MDL_SOURCE_IS_NONPAGED_POOL)) == 0) {
        sim::ReportViolation(sim::Rule::MdlInvalidSource, call,
                             "MDL %p describes pages that are not locked down",
                             static_cast<void*>(mdl));
    }
    if (AccessMode == KernelMode) {
        km::CheckIrqlAtMost(call, DISPATCH_LEVEL);
        sim::ReportViolation(sim::Rule::MdlInvalidSource, call,
                             "MDL %p of nonpaged pool already has its system address; use "
                             "MmGetSystemAddressForMdlSafe",
                             static_cast<void*>(mdl));
    }
    if (RequestedAddress != nullptr) {
        sim::ReportViolation(sim::Rule::SimulationMisuse, call,
                             "a requested user address is not supported; pass NULL");
    }
    return MapIntoUser(call, mdl, Priority);
}

PVOID NTAPI MmMapLockedPages(PMDL MemoryDescriptorList, KPROCESSOR_MODE AccessMode)
{
    return MmMapLockedPagesSpecifyCache(MemoryDescriptorList, AccessMode, MmCached, nullptr, TRUE,
                                        HighPagePriority);
}

VOID NTAPI MmUnmapLockedPages(PVOID BaseAddress, PMDL MemoryDescriptorList)
{
    const char* call = "MmUnmapLockedPages";
    Mdls& mdls = TheMdls();
    View view;
    {
        std::lock_guard<std::mutex> lock(mdls.lock);
        CheckKnown(mdls, call, MemoryDescriptorList);
        const auto address = reinterpret_cast<ULONG_PTR>(BaseAddress);
        auto found = mdls.views.find(address);
        if (found == mdls.views.end()) {
            auto gone = mdls.tornDown.find(address);
            if (gone != mdls.tornDown.end()) {
                sim::ReportViolation(sim::Rule::MdlViewUnknown, call,
                                     "%s was torn down when its process exited",
                                     gone->second.c_str());
            }
            sim::ReportViolation(sim::Rule::MdlViewUnknown, call,
                                 "%p is no view made by MmMapLockedPagesSpecifyCache", BaseAddress);
        }
        view = found->second;
        if (view.mdl != MemoryDescriptorList) {
            sim::ReportViolation(sim::Rule::MdlViewUnknown, call, "%s, not of MDL %p",
                                 ViewLine(address, view).c_str(),
                                 static_cast<void*>(MemoryDescriptorList));
        }
        if (view.process != km::CurrentProcess()) {
            sim::ReportViolation(
                sim::Rule::MdlUnmapWrongProcess, call, "%s unmapped while the thread runs in %s",
                ViewLine(address, view).c_str(), km::DescribeProcess(km::CurrentProcess()).c_str());
        }
        km::CheckIrqlAtMost(call, APC_LEVEL);
        mdls.views.erase(found);
    }
    Unmap(view);
}

namespace sim {

void FailNextUserMappings(int count)
{
    Mdls& mdls = TheMdls();
    std::lock_guard<std::mutex> lock(mdls.lock);
    mdls.failNextUserMappings = count;
}

std::size_t LiveMdlCount()
{
    Mdls& mdls = TheMdls();
    std::lock_guard<std::mutex> lock(mdls.lock);
    return mdls.live.size();
}

std::vector<UserView> UserViews()
{
    Mdls& mdls = TheMdls();
    std::lock_guard<std::mutex> lock(mdls.lock);
    std::vector<UserView> views;
    for (const auto& [address, view] : mdls.views) {
        views.push_back(
            UserView{reinterpret_cast<void*>(address), view.mdl, view.process, view.bytes});
    }
    return views;
}

void ForgetExitedViews()
{
    Mdls& mdls = TheMdls();
    std::lock_guard<std::mutex> lock(mdls.lock);
    mdls.exitProblems.clear();
}

} // namespace sim
