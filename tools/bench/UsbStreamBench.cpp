// The engine's isochronous streams: full-duplex streaming on the simulated
// device in virtual time, one output completion against a lower device that
// only holds the transfer, and (after the table) a real-time run under a
// background load on every core. Every engine is CEngineRig's, constructed
// and initialised over the simulated device, its clients set up through its
// calls.

#include "RatioReporter.h"

#include "USBdrv/engine/tests/EngineRig.h"
#include "USBdrv/engine/tests/PlaybackHolder.h"

#include <sim/machine.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr DrvClientKind MME = DrvClientKind::MME;
constexpr DrvClientKind ASIO = DrvClientKind::ASIO;
constexpr uint32_t kRate = 96000;
constexpr uint32_t kLatency = 256;

double CpuSeconds()
{
    timespec now;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Every client kind on every channel, in both directions, and 4 cables;
// the first enable starts the streams.
void AddClients(CEngineRig& rig, std::vector<CRingBuffer*>& renderRings)
{
    renderRings = {rig.AttachRenderRing(0, 2), rig.AttachRenderRing(2, 2)};
    rig.Enable(MME, DRVDIR_OUTPUT, 0b1111);
    rig.Enable(ASIO, DRVDIR_OUTPUT, 0b1111);
    rig.PassAsioPreRoll();
    for (uint32_t c = 0; c < DRV_LOGICAL_CHANNELS; ++c) {
        for (uint32_t half = 0; half < ENGINE_HALVES; ++half) {
            rig.RegisterBuffer(ASIO, DRVDIR_INPUT, c, half, kLatency, 1);
        }
    }
    rig.Enable(ASIO, DRVDIR_INPUT, 0b1111);
    rig.AttachCaptureRing(0, 2);
    rig.AttachCaptureRing(1, 2);
    rig.RegisterCaptureBuffer(0, kLatency);
    rig.RegisterCaptureBuffer(1, kLatency);
    rig.Enable(MME, DRVDIR_INPUT, 0b1111);
    rig.Cable(MME, 0, ASIO, 2);
    rig.Cable(MME, 1, ASIO, 3);
    rig.Cable(ASIO, 0, MME, 2);
    rig.Cable(DrvClientKind::INPUT, 1, MME, 3);
}

void FillRenderRings(const std::vector<CRingBuffer*>& rings)
{
    static const std::vector<int32_t> samples(8192, 0x12345600);
    for (CRingBuffer* ring : rings) {
        const uint32_t room = CRingBuffer::WriteAvailable(ring) & ~1u;
        CRingBuffer::Write(ring, samples.data(), room < samples.size() ? room : 8192);
    }
}

void BM_FullDuplexSimulatedSecond(benchmark::State& state)
{
    sim::ResetMachine();
    {
        CEngineRig rig;
        std::vector<CRingBuffer*> rings;
        if (!NT_SUCCESS(rig.Open(kRate, kLatency, 4))) {
            state.SkipWithError("the engine did not open");
            return;
        }
        AddClients(rig, rings);
        FillRenderRings(rings);
        if (!NT_SUCCESS(rig.StartStreaming())) {
            state.SkipWithError("the streams did not start");
            return;
        }
        double cpu = 0;
        for (auto _ : state) {
            // The render rings hold 85 ms; keep them fed in 50 ms steps.
            const double before = CpuSeconds();
            for (int step = 0; step < 20; ++step) {
                FillRenderRings(rings);
                CEngineRig::AdvanceMs(50);
            }
            cpu += CpuSeconds() - before;
            // Nothing reads what the device recorded; a recording that grows
            // for the whole run would be measured as page faults.
            sim::ClearRecordedUsbOutput();
        }
        state.counters["realtime_x"] =
            benchmark::Counter(static_cast<double>(state.iterations()) / cpu);
        rig.Stop();
    }
    sim::ResetMachine();
}
BENCHMARK(BM_FullDuplexSimulatedSecond)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OutputCompletion(benchmark::State& state)
{
    sim::ResetMachine();
    {
        CEngineRig rig;
        CPlaybackHolder holder(rig);
        std::vector<CRingBuffer*> rings;
        if (holder.Ready() && NT_SUCCESS(rig.Open(kRate, kLatency, 4))) {
            AddClients(rig, rings);
        }
        if (holder.Held() != 4) {
            state.SkipWithError("the output stream did not start");
        } else {
            FillRenderRings(rings);
            holder.CompleteOldest(STATUS_SUCCESS); // the first completion only arms the mixer

            uint32_t sinceFill = 0;
            for (auto _ : state) {
                holder.CompleteOldest(STATUS_SUCCESS);
                if (++sinceFill == 32) {
                    state.PauseTiming();
                    FillRenderRings(rings);
                    sinceFill = 0;
                    state.ResumeTiming();
                }
            }
        }
        // The holder goes first: the held transfers go on to the device, the
        // engine gets its device back, and the rig's stop ends the streams.
    }
    sim::ResetMachine();
}
BENCHMARK(BM_OutputCompletion)->Unit(benchmark::kMicrosecond);

void BM_MemcpyTransferBytes(benchmark::State& state)
{
    CPageBlock source(4096);
    CPageBlock target(4096);
    // A 96 kHz output transfer: 192 frames of 2 x 4-byte samples, mixed,
    // then 192 frames of 2 x 3 bytes packed.
    constexpr size_t kBytes = 192 * 8 + 192 * 6;
    for (auto _ : state) {
        std::memcpy(target.Data(), source.Data(), kBytes);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_MemcpyTransferBytes)->Unit(benchmark::kMicrosecond);

// ---------------------------------------------------------------- real time

struct RealTimeRecord
{
    std::atomic<int64_t> first{0};
    std::atomic<uint64_t> completions{0};
    std::atomic<int64_t> worstLateNs{0};
    std::atomic<uint64_t> late{0};
};
RealTimeRecord g_record;
constexpr int64_t kOutputTransferNs = 3000000; // 3 packets at buffer number 2

int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Each output completion against its place in an ideal 3 ms schedule; a
// completion more than one transfer late left the device's queue empty.
void RecordCompletion(CDrvDevice*)
{
    const int64_t now = NowNs();
    const uint64_t k = g_record.completions.fetch_add(1);
    if (k == 0) {
        g_record.first = now;
        return;
    }
    const int64_t lateNs = now - (g_record.first + static_cast<int64_t>(k) * kOutputTransferNs);
    int64_t worst = g_record.worstLateNs.load();
    while (lateNs > worst && !g_record.worstLateNs.compare_exchange_weak(worst, lateNs)) {
    }
    if (lateNs > kOutputTransferNs) {
        ++g_record.late;
    }
}

void NoCapture(CDrvDevice*) {}
uint32_t NoAsio(CDrvDevice*)
{
    return 1;
}
const UsbCommonCallOuts g_recordingCallOuts = {&NoCapture, &NoAsio, &RecordCompletion, nullptr};

void RunRealTime(int seconds)
{
    sim::ResetMachine();
    sim::UseRealClock();
    std::atomic<bool> stop{false};
    std::vector<std::thread> stress;
    for (unsigned i = 0; i < std::thread::hardware_concurrency(); ++i) {
        stress.emplace_back([&stop] {
            volatile uint64_t x = 1;
            while (!stop.load(std::memory_order_relaxed)) {
                x = x * 6364136223846793005ull + 1;
            }
        });
    }
    uint64_t framesOut = 0;
    uint64_t framesIn = 0;
    {
        CEngineRig rig;
        std::vector<CRingBuffer*> rings;
        rig.UseCallOuts(&g_recordingCallOuts);
        if (NT_SUCCESS(rig.Open(kRate, kLatency, 2))) {
            AddClients(rig, rings);
            if (NT_SUCCESS(rig.StartStreaming())) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                const sim::UsbAudioDeviceState start = sim::UsbAudioDeviceStateNow();
                const int64_t startNs = NowNs();
                std::this_thread::sleep_for(std::chrono::seconds(seconds));
                const sim::UsbAudioDeviceState end = sim::UsbAudioDeviceStateNow();
                const double elapsed = static_cast<double>(NowNs() - startNs) * 1e-9;
                framesOut = end.outputFrames - start.outputFrames;
                framesIn = end.inputFrames - start.inputFrames;
                const double expected = elapsed * kRate;
                // One transfer in flight either way is timing, not loss.
                const double slack = 3.0 * kRate / 1000;
                const auto missed = [&](uint64_t frames) {
                    const double short_ = expected - static_cast<double>(frames) - slack;
                    return short_ > 0 ? static_cast<uint64_t>(short_) : 0;
                };
                std::printf("REALTIME %d s at %u Hz, buffer number 2, %zu stress threads: missed "
                            "output frames %llu, missed input frames %llu, late completions %llu "
                            "of %llu, worst lateness %.3f ms (goal: 0 missed, 0 late)\n",
                            seconds, kRate, stress.size(),
                            static_cast<unsigned long long>(missed(framesOut)),
                            static_cast<unsigned long long>(missed(framesIn)),
                            static_cast<unsigned long long>(g_record.late.load()),
                            static_cast<unsigned long long>(g_record.completions.load()),
                            static_cast<double>(g_record.worstLateNs.load()) * 1e-6);
            }
        }
        rig.Stop();
    }
    stop = true;
    for (std::thread& t : stress) {
        t.join();
    }
    sim::UseVirtualClock();
    sim::ResetMachine();
}

} // namespace

int main(int argc, char** argv)
{
    const int result = RunWithRatios(
        argc, argv,
        {"BM_FullDuplexSimulatedSecond: one simulated second of full-duplex streaming at 96000 "
         "Hz on the simulated device in virtual time: every client kind on all 4 channels both "
         "ways, 4 routing cables; realtime_x is simulated seconds per CPU second of the whole "
         "process (goal: at least 200).",
         "BM_OutputCompletion: one output completion at 96000 Hz (2 x 96 frames): mix of 3 "
         "client kinds, pack to 24 bits, refill and resubmit through IofCallDriver to a lower "
         "device that only holds the transfer; includes the stand-in's IofCompleteRequest, spin "
         "lock and IRQL bookkeeping (goal: under 10 us).",
         "BM_MemcpyTransferBytes: one memcpy of the bytes one output completion writes, its "
         "baseline.",
         "REALTIME (after the table): the real-time run, Q57_USB_REALTIME_SECONDS seconds "
         "(default 60, 0 skips it)."},
        {{"BM_OutputCompletion", "BM_MemcpyTransferBytes", "memcpy of the bytes it writes"}});
    const char* secondsText = std::getenv("Q57_USB_REALTIME_SECONDS");
    const int seconds = secondsText != nullptr ? std::atoi(secondsText) : 60;
    if (result == 0 && seconds > 0) {
        RunRealTime(seconds);
    }
    return result;
}
