// Cost of the engine's two per-period routines beside a memcpy of the sample
// bytes they write: one MixOutput of a 96000 Hz output transfer (192 frames)
// with every client kind playing on all four channels and four routing
// cables, and one DistributeInput period at buffer sizes 32 and 1024 with
// every client input enabled. The engine is built by CEngineRig, as the
// engine's tests build theirs: constructed and initialised over the
// simulated device, its clients set up through its calls. The routines run
// as the completion routines run them, at DISPATCH_LEVEL holding their lock,
// while the virtual clock stands still and no transfer completes.
#include "RatioReporter.h"

#include "USBdrv/engine/tests/EngineRig.h"

#include <sim/machine.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kOutputFrames = 192;

// Mixed: 12 client channels into the hardware outputs, 4 into routing rings.
constexpr size_t kMixSampleBytes = (12 + 4) * kOutputFrames * sizeof(int32_t);

// Distributed: 8 client input channels, then both capture buffers into their rings.
constexpr size_t DistributeSampleBytes(uint32_t latency)
{
    return (8 + 4) * static_cast<size_t>(latency) * sizeof(int32_t);
}

constexpr uint32_t kLatencies[] = {32, 1024};

// The memcpy baseline's source and target, each on pages of its own.
constexpr size_t kLargestCopy = DistributeSampleBytes(1024);
struct CopyBuffers
{
    alignas(4096) uint8_t source[kLargestCopy];
    alignas(4096) uint8_t target[kLargestCopy];
};
CopyBuffers g_copy;

// The body of one period; the reporter prints its ratio to the memcpy of the
// same sample bytes.
template <class Body> void RunPeriods(benchmark::State& state, size_t sampleBytes, Body body)
{
    for (auto _ : state) {
        body();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * sampleBytes));
}

// Each engine on a machine of its own.
template <class Body> void OnFreshMachine(Body body)
{
    sim::ResetMachine();
    body();
    sim::ResetMachine();
}

void MixOutput(benchmark::State& state)
{
    CEngineRig rig;
    if (!NT_SUCCESS(rig.Open(96000, 256))) {
        state.SkipWithError("the engine did not start");
        return;
    }
    CUsbCommon& e = rig.m_engine;
    std::vector<CRingBuffer*> renderRings;
    for (DrvClientKind kind : {DrvClientKind::MME, DrvClientKind::MMEDOLBY}) {
        for (uint32_t pair = 0; pair < 2; ++pair) {
            CRingBuffer* ring = rig.AttachRenderRing(2 * pair, 2, kind);
            CRingBuffer::AdvanceWrite(ring, CEngineRig::kClientRingElements / 2);
            renderRings.push_back(ring);
        }
        rig.Enable(kind, DRVDIR_OUTPUT, DRV_CHANNEL_MASK_ALL);
    }
    rig.Enable(DrvClientKind::ASIO, DRVDIR_OUTPUT, DRV_CHANNEL_MASK_ALL);
    rig.PassAsioPreRoll();
    CRingBuffer::AdvanceWrite(&e.m_asioRing, ENGINE_ASIO_RING_ELEMENTS / 2);
    rig.ChangeSettings([](DrvSetBlock& block) { block.mixCh34ToCh12 = 1; });
    rig.Cable(DrvClientKind::MME, 0, DrvClientKind::ASIO, 0);
    rig.Cable(DrvClientKind::MME, 1, DrvClientKind::ASIO, 1);
    rig.Cable(DrvClientKind::ASIO, 0, DrvClientKind::MME, 0);
    rig.Cable(DrvClientKind::ASIO, 1, DrvClientKind::MME, 1);
    CRingBuffer* routed[] = {
        rig.RoutingRing(DrvClientKind::ASIO, 0), rig.RoutingRing(DrvClientKind::ASIO, 1),
        rig.RoutingRing(DrvClientKind::MME, 0), rig.RoutingRing(DrvClientKind::MME, 1)};

    const KIRQL oldIrql = KeAcquireSpinLockRaiseToDpc(&e.m_outputLock);
    RunPeriods(state, kMixSampleBytes, [&] {
        e.MixOutput(kOutputFrames);
        // The other sides keep pace: producers refill, the input side drains.
        for (CRingBuffer* ring : renderRings) {
            CRingBuffer::AdvanceWrite(ring, 2 * kOutputFrames);
        }
        CRingBuffer::AdvanceWrite(&e.m_asioRing, ENGINE_ASIO_RING_CHANNELS * kOutputFrames);
        for (CRingBuffer* ring : routed) {
            CRingBuffer::AdvanceRead(ring, kOutputFrames);
        }
    });
    KeReleaseSpinLock(&e.m_outputLock, oldIrql);
}

void BM_MixOutput(benchmark::State& state)
{
    OnFreshMachine([&] { MixOutput(state); });
}
BENCHMARK(BM_MixOutput);

void DistributeInput(benchmark::State& state)
{
    const uint32_t latency = static_cast<uint32_t>(state.range(0));
    CEngineRig rig;
    if (!NT_SUCCESS(rig.Open(96000, latency))) {
        state.SkipWithError("the engine did not start");
        return;
    }
    CUsbCommon& e = rig.m_engine;
    for (uint32_t c = 0; c < ENGINE_CHANNELS; ++c) {
        for (uint32_t half = 0; half < ENGINE_HALVES; ++half) {
            rig.RegisterBuffer(DrvClientKind::ASIO, DRVDIR_INPUT, c, half, latency, 1);
        }
    }
    std::vector<CRingBuffer*> captureRings;
    for (uint32_t subdevice = 0; subdevice < 2; ++subdevice) {
        rig.RegisterCaptureBuffer(subdevice, latency);
        captureRings.push_back(rig.AttachCaptureRing(subdevice, 2));
    }
    rig.Enable(DrvClientKind::ASIO, DRVDIR_INPUT, DRV_CHANNEL_MASK_ALL);
    rig.Enable(DrvClientKind::MME, DRVDIR_INPUT, DRV_CHANNEL_MASK_ALL);
    rig.Cable(DrvClientKind::MME, 0, DrvClientKind::ASIO, 0);
    rig.Cable(DrvClientKind::ASIO, 0, DrvClientKind::MME, 0);
    rig.Cable(DrvClientKind::INPUT, 1, DrvClientKind::ASIO, 0);
    CRingBuffer* routed[] = {rig.RoutingRing(DrvClientKind::ASIO, 0),
                             rig.RoutingRing(DrvClientKind::MME, 0)};

    const KIRQL oldIrql = KeAcquireSpinLockRaiseToDpc(&e.m_inputLock);
    RunPeriods(state, DistributeSampleBytes(latency), [&] {
        // One period arrives, the mixer routes one, the audio driver drains.
        CRingBuffer::AdvanceWrite(&e.m_inputRing, latency * ENGINE_INPUT_FRAME_BYTES);
        for (CRingBuffer* ring : routed) {
            CRingBuffer::AdvanceWrite(ring, latency);
        }
        e.DistributeInput();
        for (CRingBuffer* ring : captureRings) {
            CRingBuffer::AdvanceRead(ring, CRingBuffer::ReadAvailable(ring));
        }
    });
    KeReleaseSpinLock(&e.m_inputLock, oldIrql);
}

void BM_DistributeInput(benchmark::State& state)
{
    OnFreshMachine([&] { DistributeInput(state); });
}
BENCHMARK(BM_DistributeInput)->Arg(kLatencies[0])->Arg(kLatencies[1]);

void BM_MemcpySampleBytes(benchmark::State& state)
{
    const size_t bytes = static_cast<size_t>(state.range(0));
    std::memset(g_copy.source, 1, bytes);
    for (auto _ : state) {
        std::memcpy(g_copy.target, g_copy.source, bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_MemcpySampleBytes)
    ->Arg(static_cast<int64_t>(kMixSampleBytes))
    ->Arg(static_cast<int64_t>(DistributeSampleBytes(kLatencies[0])))
    ->Arg(static_cast<int64_t>(DistributeSampleBytes(kLatencies[1])));

std::string MemcpyOf(size_t bytes)
{
    return "BM_MemcpySampleBytes/" + std::to_string(bytes);
}

} // namespace

int main(int argc, char** argv)
{
    const char* kSameBytes = "memcpy of the same bytes";
    std::vector<CRatio> ratios = {{"BM_MixOutput", MemcpyOf(kMixSampleBytes), kSameBytes}};
    for (uint32_t latency : kLatencies) {
        ratios.push_back({"BM_DistributeInput/" + std::to_string(latency),
                          MemcpyOf(DistributeSampleBytes(latency)), kSameBytes});
    }
    return RunWithRatios(
        argc, argv,
        {"BM_MixOutput: one MixOutput of a 192-frame transfer, 3 client kinds on 4 channels "
         "each into the hardware outputs and 4 routing cables (" +
             std::to_string(kMixSampleBytes) + " sample bytes written).",
         "BM_DistributeInput/N: one DistributeInput period of N frames into 8 client inputs "
         "and 2 capture rings (12 x N x 4 sample bytes written).",
         "BM_MemcpySampleBytes/B: one memcpy of B bytes between two page-aligned buffers of "
         "their own, the baseline of the routine that writes B sample bytes.",
         "The routines run at DISPATCH_LEVEL inside one spin-lock acquisition taken outside the "
         "timed loop: no figure includes the stand-in's KeAcquireSpinLock or IRQL bookkeeping, "
         "and the routines call nothing else of the stand-in.",
         "The engine comes from CEngineRig: Construct and Init over the simulated device put its "
         "rings, silence and stream memory in the stand-in's pool, page-aligned from a page up "
         "as on Windows; every client ring and buffer starts a page of its own."},
        std::move(ratios));
}
