// The output side and the input side on two processors at once, as the two
// completion routines run: a client output routed to a client input must
// arrive in order, with gaps only where a full ring was discarded, and the
// routing ring never reports more than it holds.
#include "USBdrv/engine/tests/EngineFixture.h"

#include <atomic>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kOutputFrames = 96;
constexpr uint32_t kMaxMixes = 40000; // keeps the counted samples inside 24 bits
constexpr uint32_t kPeriods = 3000;

// Non-zero, increasing, left-justified 24-bit samples.
int32_t Counted(uint32_t n)
{
    return static_cast<int32_t>((n + 1) << 8);
}

class RoutingConcurrencyTest : public EngineTest
{
};

TEST_F(RoutingConcurrencyTest, RoutedSamplesArriveInOrderWhileTheRingOverflows)
{
    CRingBuffer* render = AttachRenderRing(0, 1);
    Enable(MME, DRVDIR_OUTPUT, 0b0001);
    Enable(ASIO, DRVDIR_INPUT, 0b0001);
    Cable(MME, 0, ASIO, 0);
    const uint32_t latency = m_engine.m_latency;
    const int32_t* halves[2] = {RegisterBuffer(ASIO, DRVDIR_INPUT, 0, 0, latency, 1),
                                RegisterBuffer(ASIO, DRVDIR_INPUT, 0, 1, latency, 1)};
    CRingBuffer* routed = RoutingRing(ASIO, 0);

    std::atomic<uint32_t> mixes{0};
    std::atomic<bool> inputDone{false};
    std::thread outputSide([&] {
        std::vector<int32_t> period(kOutputFrames);
        for (uint32_t m = 0; m < kMaxMixes && !inputDone.load(std::memory_order_acquire); ++m) {
            for (uint32_t f = 0; f < kOutputFrames; ++f) {
                period[f] = Counted(m * kOutputFrames + f);
            }
            CRingBuffer::Write(render, period.data(), kOutputFrames);
            Mix(kOutputFrames);
            mixes.store(m + 1, std::memory_order_release);
            std::this_thread::yield();
        }
    });

    // Start late, so that the ring is full before the first pass.
    while (mixes.load(std::memory_order_acquire) <
           2 * ENGINE_ROUTING_RING_ELEMENTS / kOutputFrames) {
        std::this_thread::yield();
    }

    int32_t last = 0;
    uint32_t outOfOrder = 0;
    uint32_t overReported = 0;
    uint32_t received = 0;
    uint32_t half = 0;
    for (uint32_t p = 0; p < kPeriods; ++p) {
        PushInputFrames(p * latency, latency);
        Distribute();
        overReported += CRingBuffer::ReadAvailable(routed) > routed->m_size;
        const int32_t* buffer = halves[half];
        half = 1 - half;
        bool silent = false;
        for (uint32_t i = 0; i < latency; ++i) {
            if (buffer[i] == 0) {
                silent = true;
                continue;
            }
            // A routed run ends in silence when the ring was short; nothing
            // routed may follow it within the period.
            outOfOrder += silent || buffer[i] <= last;
            last = buffer[i];
            ++received;
        }
        std::this_thread::yield();
    }
    inputDone.store(true, std::memory_order_release);
    outputSide.join();

    EXPECT_EQ(0u, outOfOrder);
    EXPECT_EQ(0u, overReported);
    EXPECT_GT(received, 0u);
    EXPECT_NE(0u, m_engine.m_routeDiscardsDone[LinkIndex(ASIO, 0)])
        << "the full ring was discarded by its consumer";
}

} // namespace
