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

void BM_BlockWriteRead(benchmark::State& state)
{
    std::vector<uint32_t> storage(4096);
    CRingBuffer ring;
    CRingBuffer::Init(&ring, 4, 4096, storage.data(), 1, 4);
    uint32_t in[kBlock] = {};
    uint32_t out[kBlock];
    for (auto _ : state) {
        CRingBuffer::Write(&ring, in, kBlock);
        CRingBuffer::Read(&ring, out, kBlock);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kBlock);
}
BENCHMARK(BM_BlockWriteRead);

// The same bytes moved twice, in and out, as Write and Read do.
void BM_MemcpyBlock(benchmark::State& state)
{
    std::vector<uint32_t> storage(4096);
    uint32_t in[kBlock] = {};
    uint32_t out[kBlock];
    uint32_t slot = 0;
    for (auto _ : state) {
        std::memcpy(&storage[slot], in, sizeof(in));
        benchmark::ClobberMemory();
        std::memcpy(out, &storage[slot], sizeof(out));
        benchmark::DoNotOptimize(out);
        slot += kBlock;
        if (slot + kBlock > storage.size()) {
            slot = 0;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kBlock);
}
BENCHMARK(BM_MemcpyBlock);

} // namespace

int main(int argc, char** argv)
{
    return RunWithRatios(argc, argv, {{"BM_BlockWriteRead", "BM_MemcpyBlock"}});
}
