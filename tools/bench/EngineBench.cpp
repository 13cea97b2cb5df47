// Cost of the engine's two per-period routines beside a memcpy of the sample
// bytes they write: one MixOutput of a 96000 Hz output transfer (192 frames)
// with every client kind playing on all four channels and four routing
// cables, and one DistributeInput period at buffer sizes 32 and 1024 with
// every client input enabled. The routines run as the completion routines
// run them, at DISPATCH_LEVEL holding their lock.
#include "RatioReporter.h"

#include "USBdrv/engine/UsbCommon.h"

#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kOutputFrames = 192;
constexpr uint32_t kRingElements = 16384;

// Mixed: 12 client channels into the hardware outputs, 4 into routing rings.
constexpr size_t kMixSampleBytes = (12 + 4) * kOutputFrames * sizeof(int32_t);

// Distributed: 8 client input channels, then both capture buffers into their rings.
size_t DistributeSampleBytes(uint32_t latency)
{
    return (8 + 4) * static_cast<size_t>(latency) * sizeof(int32_t);
}

alignas(16) unsigned char g_streamObject[64];

void NoNotify(CDrvDevice*) {}
uint32_t NoSignal(CDrvDevice*)
{
    return 1;
}
const UsbCommonCallOuts g_callOuts = {&NoNotify, &NoSignal};

class BenchEngine
{
public:
    explicit BenchEngine(uint32_t latency)
        : m_silence(ENGINE_SILENCE_BYTES / sizeof(int32_t), 0),
          m_asioStorage(ENGINE_ASIO_RING_ELEMENTS, 0x00100000),
          m_inputStorage(ENGINE_INPUT_RING_BYTES, 0x10),
          m_outputHalves(2 * DRV_HARDWARE_CHANNELS * 1024, 0)
    {
        CUsbCommon& e = m_engine;
        KeInitializeSpinLock(&e.m_outputLock);
        KeInitializeSpinLock(&e.m_inputLock);
        m_status.latency = latency;
        m_status.sampleRate = 96000;
        e.m_pDrvStatus = &m_status;
        e.m_latency = latency;
        e.m_callOuts = &g_callOuts;
        e.m_outputStream = reinterpret_cast<UsbStream*>(g_streamObject);
        e.m_inputStream = reinterpret_cast<UsbStream*>(g_streamObject);
        e.m_silence = m_silence.data();
        CRingBuffer::Init(&e.m_asioRing, 4, ENGINE_ASIO_RING_ELEMENTS, m_asioStorage.data(),
                          ENGINE_ASIO_RING_CHANNELS, 4);
        CRingBuffer::Init(&e.m_inputRing, 1, ENGINE_INPUT_RING_BYTES, m_inputStorage.data(), 1, 4);
        for (uint32_t c = 0; c < DRV_HARDWARE_CHANNELS; ++c) {
            e.m_hwHalfBuffers[HardwareBufferIndex(0, DRVDIR_OUTPUT, c)] =
                SampleRegion{m_outputHalves.data() + c, DRV_HARDWARE_CHANNELS};
        }
        e.AllocRoutingRings();
    }

    ~BenchEngine() { m_engine.FreeRoutingRings(); }

    CUsbCommon& Engine() { return m_engine; }

    CRingBuffer* AddRing(uint32_t channels, uint32_t filled)
    {
        m_ringStorage.emplace_back(kRingElements, 0x00200000);
        m_rings.emplace_back();
        CRingBuffer* ring = &m_rings.back();
        CRingBuffer::Init(ring, 4, kRingElements, m_ringStorage.back().data(), channels, 4);
        CRingBuffer::AdvanceWrite(ring, filled);
        return ring;
    }

    SampleRegion AddBuffer(uint32_t samples, uint32_t stride)
    {
        m_buffers.emplace_back(static_cast<size_t>(samples) * stride, 0x00300000);
        return SampleRegion{m_buffers.back().data(), stride};
    }

    void Cable(DrvClientKind fromPort, uint32_t fromJack, DrvClientKind toPort, uint32_t toJack)
    {
        PatchLink& link = m_engine.m_settings.links[LinkIndex(fromPort, fromJack)];
        link.connected = 1;
        link.targetPort = static_cast<int32_t>(KindIndex(toPort));
        link.targetJack = static_cast<int32_t>(toJack);
        ++m_engine.m_settings.links[LinkIndex(toPort, toJack)].linkCount;
        CUsbCommon::UpdateInputSources(&m_engine.m_settings);
    }

private:
    CUsbCommon m_engine{};
    DrvStatus m_status{};
    std::vector<int32_t> m_silence;
    std::vector<int32_t> m_asioStorage;
    std::vector<uint8_t> m_inputStorage;
    std::vector<int32_t> m_outputHalves;
    std::deque<std::vector<int32_t>> m_ringStorage;
    std::deque<CRingBuffer> m_rings;
    std::deque<std::vector<int32_t>> m_buffers;
};

// The body of one period; the reporter prints its ratio to the memcpy of the
// same sample bytes.
template <class Body> void RunPeriods(benchmark::State& state, size_t sampleBytes, Body body)
{
    for (auto _ : state) {
        body();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * sampleBytes));
}

void BM_MixOutput(benchmark::State& state)
{
    BenchEngine bench(256);
    CUsbCommon& e = bench.Engine();
    std::vector<CRingBuffer*> renderRings;
    for (DrvClientKind kind : {DrvClientKind::MME, DrvClientKind::MMEDOLBY}) {
        for (uint32_t pair = 0; pair < 2; ++pair) {
            CRingBuffer* ring = bench.AddRing(2, kRingElements / 2);
            e.m_clientRings[ClientRingIndex(kind, DRVDIR_OUTPUT, 2 * pair)] = ring;
            e.m_clientRings[ClientRingIndex(kind, DRVDIR_OUTPUT, 2 * pair + 1)] = ring;
            renderRings.push_back(ring);
        }
        e.m_enableMasks[EnableMaskIndex(kind, DRVDIR_OUTPUT)] = DRV_CHANNEL_MASK_ALL;
    }
    e.m_enableMasks[EnableMaskIndex(DrvClientKind::ASIO, DRVDIR_OUTPUT)] = DRV_CHANNEL_MASK_ALL;
    e.m_preRollCounter = 1;
    CRingBuffer::AdvanceWrite(&e.m_asioRing, ENGINE_ASIO_RING_ELEMENTS / 2);
    e.m_settings.mixCh34ToCh12 = 1;
    bench.Cable(DrvClientKind::MME, 0, DrvClientKind::ASIO, 0);
    bench.Cable(DrvClientKind::MME, 1, DrvClientKind::ASIO, 1);
    bench.Cable(DrvClientKind::ASIO, 0, DrvClientKind::MME, 0);
    bench.Cable(DrvClientKind::ASIO, 1, DrvClientKind::MME, 1);
    CRingBuffer* routed[] = {e.m_routingRings[8], e.m_routingRings[9], e.m_routingRings[0],
                             e.m_routingRings[1]};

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
BENCHMARK(BM_MixOutput);

void BM_DistributeInput(benchmark::State& state)
{
    const uint32_t latency = static_cast<uint32_t>(state.range(0));
    BenchEngine bench(latency);
    CUsbCommon& e = bench.Engine();
    for (uint32_t c = 0; c < DRV_LOGICAL_CHANNELS; ++c) {
        for (uint32_t half = 0; half < 2; ++half) {
            e.m_clientBuffers[ClientBufferIndex(DrvClientKind::ASIO, DRVDIR_INPUT, c, half)] =
                bench.AddBuffer(latency, 1);
        }
    }
    std::vector<CRingBuffer*> captureRings;
    for (uint32_t subdevice = 0; subdevice < 2; ++subdevice) {
        const SampleRegion buffer = bench.AddBuffer(latency, 2);
        e.m_clientBuffers[ClientBufferIndex(DrvClientKind::MME, DRVDIR_INPUT, 2 * subdevice, 0)] =
            buffer;
        e.m_clientBuffers[ClientBufferIndex(DrvClientKind::MME, DRVDIR_INPUT, 2 * subdevice + 1,
                                            0)] = SampleRegion{buffer.address + 1, 2};
        CRingBuffer* ring = bench.AddRing(2, 0);
        e.m_clientRings[ClientRingIndex(DrvClientKind::MME, DRVDIR_INPUT, 2 * subdevice)] = ring;
        captureRings.push_back(ring);
    }
    e.m_enableMasks[EnableMaskIndex(DrvClientKind::ASIO, DRVDIR_INPUT)] = DRV_CHANNEL_MASK_ALL;
    e.m_enableMasks[EnableMaskIndex(DrvClientKind::MME, DRVDIR_INPUT)] = DRV_CHANNEL_MASK_ALL;
    bench.Cable(DrvClientKind::MME, 0, DrvClientKind::ASIO, 0);
    bench.Cable(DrvClientKind::ASIO, 0, DrvClientKind::MME, 0);
    bench.Cable(DrvClientKind::INPUT, 1, DrvClientKind::ASIO, 0);
    CRingBuffer* routed[] = {e.m_routingRings[8], e.m_routingRings[0]};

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
BENCHMARK(BM_DistributeInput)->Arg(32)->Arg(1024);

void BM_MemcpySampleBytes(benchmark::State& state)
{
    const size_t bytes = static_cast<size_t>(state.range(0));
    std::vector<uint8_t> source(bytes, 1);
    std::vector<uint8_t> target(bytes);
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_MemcpySampleBytes)
    ->Arg(static_cast<int64_t>(kMixSampleBytes))
    ->Arg(static_cast<int64_t>(DistributeSampleBytes(32)))
    ->Arg(static_cast<int64_t>(DistributeSampleBytes(1024)));

} // namespace

int main(int argc, char** argv)
{
    return RunWithRatios(
        argc, argv,
        {{"BM_MixOutput", "BM_MemcpySampleBytes/" + std::to_string(kMixSampleBytes)},
         {"BM_DistributeInput/32",
          "BM_MemcpySampleBytes/" + std::to_string(DistributeSampleBytes(32))},
         {"BM_DistributeInput/1024",
          "BM_MemcpySampleBytes/" + std::to_string(DistributeSampleBytes(1024))}});
}
