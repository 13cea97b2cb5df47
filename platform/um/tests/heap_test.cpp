// The process heap: blocks, their sizes and contents through reallocation,
// leaks at the end of a test, and blocks the heap never gave.
#include <windows.h>

#include <sim/expect_violation.h>
#include <sim/heap.h>
#include <sim/machine.h>
#include <sim/processes.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

class ProcessHeap : public testing::Test
{
protected:
    void TearDown() override { sim::ExitProcess(m_panel); }

    sim::Process m_panel = sim::CreateProcess("panel");
};

bool AllBytesAre(const void* memory, size_t size, unsigned char value)
{
    const auto* bytes = static_cast<const unsigned char*>(memory);
    for (size_t i = 0; i < size; ++i) {
        if (bytes[i] != value) {
            return false;
        }
    }
    return true;
}

TEST_F(ProcessHeap, ReallocationKeepsTheContentsAndZeroesWhatIsAdded)
{
    sim::RunInProcess(m_panel, [] {
        HANDLE heap = GetProcessHeap();
        EXPECT_EQ(GetProcessHeap(), heap);
        auto* block = static_cast<unsigned char*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, 16));
        ASSERT_NE(block, nullptr);
        EXPECT_TRUE(AllBytesAre(block, 16, 0));
        EXPECT_EQ(HeapSize(heap, 0, block), 16u);
        std::memset(block, 0x5A, 16);

        auto* grown = static_cast<unsigned char*>(HeapReAlloc(heap, HEAP_ZERO_MEMORY, block, 64));
        ASSERT_NE(grown, nullptr);
        EXPECT_TRUE(AllBytesAre(grown, 16, 0x5A));
        EXPECT_TRUE(AllBytesAre(grown + 16, 48, 0));
        EXPECT_EQ(HeapSize(heap, 0, grown), 64u);

        // In place a block only shrinks.
        EXPECT_EQ(HeapReAlloc(heap, HEAP_REALLOC_IN_PLACE_ONLY, grown, 128), nullptr);
        EXPECT_EQ(HeapSize(heap, 0, grown), 64u);
        EXPECT_EQ(HeapReAlloc(heap, HEAP_REALLOC_IN_PLACE_ONLY, grown, 8), grown);
        EXPECT_EQ(HeapSize(heap, 0, grown), 8u);
        EXPECT_TRUE(HeapFree(heap, 0, grown));

        void* empty = HeapAlloc(heap, 0, 0);
        void* other = HeapAlloc(heap, 0, 0);
        EXPECT_NE(empty, nullptr);
        EXPECT_NE(empty, other);
        EXPECT_TRUE(HeapFree(heap, 0, empty));
        EXPECT_TRUE(HeapFree(heap, 0, other));
        EXPECT_TRUE(HeapFree(heap, 0, nullptr));
    });
    EXPECT_EQ(sim::OutstandingHeapBlocks(m_panel), 0u);
}

TEST_F(ProcessHeap, ABlockNotFreedIsAProblemOfTheTest)
{
    void* block = nullptr;
    sim::RunInProcess(m_panel, [&] { block = HeapAlloc(GetProcessHeap(), 0, 24); });
    EXPECT_EQ(sim::OutstandingHeapBlocks(m_panel), 1u);
    bool reported = false;
    for (const std::string& problem : sim::MachineProblems()) {
        reported = reported || (problem.find("heap block") != std::string::npos &&
                                problem.find("24 bytes of process panel") != std::string::npos);
    }
    EXPECT_TRUE(reported);
    sim::RunInProcess(m_panel, [&] { HeapFree(GetProcessHeap(), 0, block); });
    EXPECT_EQ(sim::OutstandingHeapBlocks(m_panel), 0u);
}

TEST_F(ProcessHeap, EachProcessHasItsOwnHeap)
{
    HANDLE panelHeap = nullptr;
    sim::RunInProcess(m_panel, [&] { panelHeap = GetProcessHeap(); });
    sim::Process host = sim::CreateProcess("asio host");
    HANDLE hostHeap = nullptr;
    sim::RunInProcess(host, [&] { hostHeap = GetProcessHeap(); });
    EXPECT_NE(panelHeap, hostHeap);
    EXPECT_VIOLATION(sim::RunInProcess(host, [&] { HeapAlloc(panelHeap, 0, 8); }),
                     sim::Rule::HeapInvalidBlock);
    sim::ExitProcess(host);
}

TEST_F(ProcessHeap, FreeingABlockTwiceStops)
{
    EXPECT_VIOLATION(sim::RunInProcess(m_panel,
                                       [] {
                                           HANDLE heap = GetProcessHeap();
                                           void* block = HeapAlloc(heap, 0, 8);
                                           HeapFree(heap, 0, block);
                                           HeapFree(heap, 0, block);
                                       }),
                     sim::Rule::HeapInvalidBlock);
}

TEST_F(ProcessHeap, ReallocatingMemoryTheHeapNeverGaveStops)
{
    static char notABlock[8];
    EXPECT_VIOLATION(
        sim::RunInProcess(m_panel, [] { HeapReAlloc(GetProcessHeap(), 0, notABlock, 16); }),
        sim::Rule::HeapInvalidBlock);
}

} // namespace
