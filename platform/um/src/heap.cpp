// The process heaps: each block is host memory with a record of its size,
// heap and process, so that leaks and invalid blocks are told.
#include <windows.h>

#include <um/user_process.h>

#include <sim/heap.h>
#include <sim/machine.h>
#include <sim/verifier.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

namespace {

struct HeapBlock
{
    SIZE_T size;
    HANDLE heap;
    sim::Process process;
};

std::mutex g_heapLock;
std::map<sim::Process, HANDLE> g_heaps;
std::map<const void*, HeapBlock> g_blocks;
// Heap handles are apart from kernel handles and never reused in a run.
ULONG_PTR g_nextHeap = 0x00A00000;

// The calling process's heap; `hHeap` must be it.
void CheckHeap(const char* call, HANDLE hHeap)
{
    const sim::Process process = um::CurrentUserProcess(call);
    auto found = g_heaps.find(process);
    if (found == g_heaps.end() || found->second != hHeap) {
        sim::ReportViolation(sim::Rule::HeapInvalidBlock, call, "%p is not the heap of process %s",
                             hHeap, sim::ProcessName(process).c_str());
    }
}

HeapBlock& BlockOf(const char* call, HANDLE hHeap, const void* memory)
{
    auto found = g_blocks.find(memory);
    if (found == g_blocks.end() || found->second.heap != hHeap) {
        sim::ReportViolation(sim::Rule::HeapInvalidBlock, call,
                             "%p is no block of heap %p (never allocated, or freed already)",
                             memory, hHeap);
    }
    return found->second;
}

void* NewBlock(HANDLE hHeap, DWORD flags, SIZE_T bytes)
{
    // Every allocation is a block of its own, a zero-byte one included.
    void* memory = std::malloc(bytes != 0 ? bytes : 1);
    if (memory == nullptr) {
        return nullptr;
    }
    if ((flags & HEAP_ZERO_MEMORY) != 0) {
        std::memset(memory, 0, bytes);
    }
    g_blocks[memory] = HeapBlock{bytes, hHeap, sim::CurrentProcess()};
    return memory;
}

void ReleaseAll()
{
    std::lock_guard<std::mutex> lock(g_heapLock);
    for (const auto& block : g_blocks) {
        std::free(const_cast<void*>(block.first));
    }
    g_blocks.clear();
}

void ResetHeaps()
{
    ReleaseAll();
    std::lock_guard<std::mutex> lock(g_heapLock);
    g_heaps.clear();
}

void CollectHeapProblems(std::vector<std::string>& problems)
{
    std::lock_guard<std::mutex> lock(g_heapLock);
    for (const auto& [memory, block] : g_blocks) {
        char line[200];
        std::snprintf(line, sizeof line, "heap block %p of %zu bytes of process %s is not freed",
                      memory, static_cast<size_t>(block.size),
                      sim::ProcessName(block.process).c_str());
        problems.push_back(line);
    }
}

const bool g_heapsAdded =
    (sim::AddMachinePart({"heaps", sim::MachineLayer::Um, &ResetHeaps, &CollectHeapProblems}),
     true);

} // namespace

HANDLE WINAPI GetProcessHeap(VOID)
{
    const sim::Process process = um::CurrentUserProcess("GetProcessHeap");
    std::lock_guard<std::mutex> lock(g_heapLock);
    auto [entry, added] = g_heaps.emplace(process, nullptr);
    if (added) {
        entry->second = reinterpret_cast<HANDLE>(g_nextHeap);
        g_nextHeap += 0x10000;
    }
    return entry->second;
}

LPVOID WINAPI HeapAlloc(HANDLE hHeap, DWORD dwFlags, SIZE_T dwBytes)
{
    std::lock_guard<std::mutex> lock(g_heapLock);
    CheckHeap("HeapAlloc", hHeap);
    return NewBlock(hHeap, dwFlags, dwBytes);
}

LPVOID WINAPI HeapReAlloc(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem, SIZE_T dwBytes)
{
    std::lock_guard<std::mutex> lock(g_heapLock);
    CheckHeap("HeapReAlloc", hHeap);
    HeapBlock& block = BlockOf("HeapReAlloc", hHeap, lpMem);
    const SIZE_T oldSize = block.size;
    if ((dwFlags & HEAP_REALLOC_IN_PLACE_ONLY) != 0) {
        if (dwBytes > oldSize) {
            return nullptr;
        }
        block.size = dwBytes;
        return lpMem;
    }
    void* moved = NewBlock(hHeap, 0, dwBytes);
    if (moved == nullptr) {
        return nullptr;
    }
    std::memcpy(moved, lpMem, oldSize < dwBytes ? oldSize : dwBytes);
    if ((dwFlags & HEAP_ZERO_MEMORY) != 0 && dwBytes > oldSize) {
        std::memset(static_cast<char*>(moved) + oldSize, 0, dwBytes - oldSize);
    }
    g_blocks.erase(lpMem);
    std::free(lpMem);
    return moved;
}

BOOL WINAPI HeapFree(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem)
{
    (void)dwFlags;
    std::lock_guard<std::mutex> lock(g_heapLock);
    CheckHeap("HeapFree", hHeap);
    if (lpMem == nullptr) {
        return TRUE;
    }
    BlockOf("HeapFree", hHeap, lpMem);
    g_blocks.erase(lpMem);
    std::free(lpMem);
    return TRUE;
}

SIZE_T WINAPI HeapSize(HANDLE hHeap, DWORD dwFlags, LPCVOID lpMem)
{
    (void)dwFlags;
    std::lock_guard<std::mutex> lock(g_heapLock);
    CheckHeap("HeapSize", hHeap);
    return BlockOf("HeapSize", hHeap, lpMem).size;
}

namespace sim {

std::size_t OutstandingHeapBlocks(Process process)
{
    std::lock_guard<std::mutex> lock(g_heapLock);
    std::size_t count = 0;
    for (const auto& block : g_blocks) {
        count += block.second.process == process ? 1 : 0;
    }
    return count;
}

void ReleaseHeapBlocks()
{
    ReleaseAll();
}

} // namespace sim
