// Ring buffer throughput: one producer and one consumer thread moving 4-byte
// elements, and single-thread Write/Read of 192-element blocks beside a plain
// memcpy of the same bytes.
#include "RatioReporter.h"

#include "shared/RingBuffer.h"

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kBlock = 192;
constexpr uint32_t kBlockRingSlots = 4096;
constexpr uint32_t kBatch = 1u << 20; // elements moved per benchmark iteration

void BM_TwoThreadThroughput(benchmark::State& state)
{
    const uint32_t slots = static_cast<uint32_t>(state.range(0));
    std::vector<uint32_t> storage(slots);
    CRingBuffer ring;
    CRingBuffer::Init(&ring, 4, slots, storage.data(), 1, 4);

    std::atomic<uint64_t> target{0};
    std::atomic<bool> done{false};
    std::thread consumer([&] {
        uint32_t chunk[kBlock];
        uint64_t consumed = 0;
        while (!done.load(std::memory_order_acquire) || consumed < target.load()) {
            const uint32_t n = CRingBuffer::Read(&ring, chunk, kBlock);
            consumed += n;
            benchmark::DoNotOptimize(chunk);
        }
    });

    uint32_t chunk[kBlock] = {};
    for (auto _ : state) {
        uint32_t written = 0;
        while (written < kBatch) {
            written += CRingBuffer::Write(&ring, chunk, kBlock);
        }
        target.fetch_add(kBatch);
        while (CRingBuffer::ReadAvailable(&ring) != 0) {
        }
    }
    done.store(true, std::memory_order_release);
    consumer.join();
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kBatch);
}
BENCHMARK(BM_TwoThreadThroughput)->Arg(4096)->Arg(16384)->UseRealTime();

// The ring's storage and the blocks moved in and out, each on pages of its
// own, for the ring and for its baseline alike.
struct BlockBuffers
{
    alignas(4096) uint32_t storage[kBlockRingSlots];
    alignas(4096) uint32_t in[kBlock];
    alignas(4096) uint32_t out[kBlock];
};
BlockBuffers g_blocks;

void BM_BlockWriteRead(benchmark::State& state)
{
    CRingBuffer ring;
    CRingBuffer::Init(&ring, 4, kBlockRingSlots, g_blocks.storage, 1, 4);
    for (auto _ : state) {
        CRingBuffer::Write(&ring, g_blocks.in, kBlock);
        CRingBuffer::Read(&ring, g_blocks.out, kBlock);
        benchmark::DoNotOptimize(g_blocks.out);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kBlock);
}
BENCHMARK(BM_BlockWriteRead);

// The same bytes moved twice, in and out, as Write and Read do.
void BM_MemcpyBlock(benchmark::State& state)
{
    // A length the compiler cannot see calls the library's memcpy, as the
    // ring's copies do, rather than an inlined copy of a fixed size.
    size_t bytes = sizeof(g_blocks.in);
    benchmark::DoNotOptimize(bytes);
    uint32_t slot = 0;
    for (auto _ : state) {
        std::memcpy(&g_blocks.storage[slot], g_blocks.in, bytes);
        benchmark::ClobberMemory();
        std::memcpy(g_blocks.out, &g_blocks.storage[slot], bytes);
        benchmark::DoNotOptimize(g_blocks.out);
        slot += kBlock;
        if (slot + kBlock > kBlockRingSlots) {
            slot = 0;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kBlock);
}
BENCHMARK(BM_MemcpyBlock);

} // namespace

int main(int argc, char** argv)
{
    return RunWithRatios(
        argc, argv,
        {"BM_TwoThreadThroughput/N: a producer and a consumer thread moving 4-byte elements "
         "through an N-slot ring; items_per_second counts elements that arrived.",
         "BM_BlockWriteRead: one Write and one Read of a 192-element block on one thread.",
         "BM_MemcpyBlock: the same bytes copied into the ring's storage and out again through the "
         "library memcpy the ring uses, the baseline of BM_BlockWriteRead; storage and blocks "
         "are page-aligned, each on pages of its own.",
         "The ring is shared code: no figure includes anything of the kernel stand-in."},
        {{"BM_BlockWriteRead", "BM_MemcpyBlock", "memcpy of the same bytes in and out"}});
}
