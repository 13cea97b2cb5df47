// The output side and the input side on two processors at once, as the two
// completion routines run: a client output routed to a client input must
// arrive in order, losing samples only where a full ring was discarded, and
// the routing ring never reports more than it holds.
//
// One device clock drives both completions, so neither side may run freely
// ahead of the other: the input side's period exists only once the output
// side has mixed that far, and the output side stays within a period of
// it. At every stall the input side comes late, as a delayed completion
// does, and lets the output side run more than a ring ahead: the ring
// overflows while both sides run.
#include "USBdrv/engine/tests/EngineFixture.h"

#include <atomic>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kOutputFrames = 96;
constexpr uint32_t kPeriods = 3000;
constexpr uint32_t kStallEvery = 100; // input periods
constexpr uint32_t kStallFrames = ENGINE_ROUTING_RING_ELEMENTS + 1024;
constexpr uint32_t kStalls = kPeriods / kStallEvery;
constexpr int32_t kCountStep = 1 << 8;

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
    ASSERT_LT(kPeriods * latency + kStalls * kStallFrames, 1u << 24)
        << "the counted samples stay inside 24 bits";
    const int32_t* halves[2] = {RegisterBuffer(ASIO, DRVDIR_INPUT, 0, 0, latency, 1),
                                RegisterBuffer(ASIO, DRVDIR_INPUT, 0, 1, latency, 1)};
    CRingBuffer* routed = RoutingRing(ASIO, 0);

    std::atomic<uint32_t> mixedFrames{0};
    std::atomic<uint32_t> allowedFrames{0};
    std::atomic<bool> inputDone{false};
    std::thread outputSide([&] {
        std::vector<int32_t> period(kOutputFrames);
        for (uint32_t mixed = 0; !inputDone.load(std::memory_order_acquire);) {
            if (mixed + kOutputFrames > allowedFrames.load(std::memory_order_acquire)) {
                std::this_thread::yield();
                continue;
            }
            for (uint32_t f = 0; f < kOutputFrames; ++f) {
                period[f] = Counted(mixed + f);
            }
            CRingBuffer::Write(render, period.data(), kOutputFrames);
            Mix(kOutputFrames);
            mixed += kOutputFrames;
            mixedFrames.store(mixed, std::memory_order_release);
        }
    });

    int32_t last = 0;
    uint32_t outOfOrder = 0;
    uint32_t gaps = 0;
    uint32_t overReported = 0;
    uint32_t received = 0;
    uint32_t half = 0;
    uint32_t due = 0; // frames the output side has mixed before this period
    for (uint32_t p = 0; p < kPeriods; ++p) {
        if (p % kStallEvery == 0) {
            due += kStallFrames;
        }
        due += latency;
        allowedFrames.store(due + latency, std::memory_order_release);
        while (mixedFrames.load(std::memory_order_acquire) < due) {
            std::this_thread::yield();
        }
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
            gaps += last != 0 && buffer[i] != last + kCountStep;
            last = buffer[i];
            ++received;
        }
    }
    inputDone.store(true, std::memory_order_release);
    outputSide.join();

    EXPECT_EQ(0u, outOfOrder);
    EXPECT_EQ(0u, overReported);
    EXPECT_GT(received, kPeriods * latency / 2);
    EXPECT_NE(0u, m_engine.m_routeDiscardsDone[LinkIndex(ASIO, 0)])
        << "the full ring was discarded by its consumer";
    // The first stall comes before any routed sample.
    EXPECT_EQ(kStalls - 1, gaps) << "each overflow loses one run of samples, nothing else";
}

} // namespace
