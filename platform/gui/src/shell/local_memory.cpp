// kernel32's local heap, for the blocks the shell hands to programs
// (CommandLineToArgvW's array). Every block is counted: one never given back
// with LocalFree is a problem of the test.
#include <windows.h>

#include <sim/machine.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

namespace gui {
namespace {

std::mutex g_lock;
std::map<void*, SIZE_T> g_blocks;

void ResetLocalMemory()
{
    std::lock_guard<std::mutex> lock(g_lock);
    for (const auto& block : g_blocks) {
        std::free(block.first);
    }
    g_blocks.clear();
}

void CollectLocalMemoryProblems(std::vector<std::string>& problems)
{
    std::lock_guard<std::mutex> lock(g_lock);
    for (const auto& block : g_blocks) {
        problems.push_back("a local memory block of " + std::to_string(block.second) +
                           " bytes was never given back (LocalFree was not called)");
    }
}

const bool g_partAdded = (sim::AddMachinePart({"local memory", sim::MachineLayer::Gui,
                                               &ResetLocalMemory, &CollectLocalMemoryProblems}),
                          true);

} // namespace
} // namespace gui

HLOCAL WINAPI LocalAlloc(UINT uFlags, SIZE_T uBytes)
{
    if ((uFlags & ~static_cast<UINT>(LPTR)) != 0) {
        // Movable and discardable blocks are not provided.
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    void* block = std::malloc(uBytes == 0 ? 1 : uBytes);
    if (block == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if ((uFlags & LMEM_ZEROINIT) != 0) {
        std::memset(block, 0, uBytes);
    }
    std::lock_guard<std::mutex> lock(gui::g_lock);
    gui::g_blocks[block] = uBytes;
    return block;
}

HLOCAL WINAPI LocalFree(HLOCAL hMem)
{
    if (hMem == nullptr) {
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(gui::g_lock);
    auto it = gui::g_blocks.find(hMem);
    if (it == gui::g_blocks.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return hMem;
    }
    std::free(hMem);
    gui::g_blocks.erase(it);
    return nullptr;
}
