// The ASIO driver's buffer switches over long runs, through a host that
// loads it as hosts do: 10 minutes of virtual time at each rate with the
// smallest buffer size the device accepts, then a run on the real clock
// with every core kept busy. Each run counts switches missed or doubled
// against the device's clock, halves out of turn and wrong positions, the
// loopback's samples that did not come back as sent, and the worst
// lateness of a switch. Not a Google Benchmark: its figures are counts.

#include "tools/asio-host/AsioHost.h"
#include "tools/asio-host/HostRun.h"
#include "tools/asio-host/SimulatedMachine.h"

#include <objbase.h>

#include <sim/clock.h>
#include <sim/machine.h>
#include <sim/processes.h>
#include <sim/threads.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kRates[] = {44100, 48000, 96000};
constexpr uint32_t kBufferNumber = 4;
constexpr uint32_t kVirtualSeconds = 600;

struct RunResult
{
    bool ran = false;
    bool clean = false;
    std::string summary;
};

// The smallest buffer size the panel's settings take at `rate`.
uint32_t SmallestBufferSize(uint32_t rate)
{
    for (uint32_t frames = 1; frames <= 1024; ++frames) {
        if (asiohost::SetDevice(rate, frames, kBufferNumber)) {
            return frames;
        }
    }
    return 0;
}

// A host streaming for `seconds` on the machine's clock as it is set.
RunResult Stream(uint32_t rate, uint32_t frames, uint32_t seconds)
{
    RunResult result;
    sim::Process process = sim::CreateProcess("asio host");
    CAsioHost host;
    std::unique_ptr<CHostRun> run;
    bool ok = false;
    sim::RunInProcess(process, [&] {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        const std::vector<AsioDriverEntry> drivers = ReadAsioDriverList();
        ok = !drivers.empty() && host.Load(drivers.front()) && host.Init() && host.Query(rate);
        if (!ok) {
            return;
        }
        const AsioDriverAnswers& a = host.Answers();
        run = std::make_unique<CHostRun>(frames, rate,
                                         static_cast<uint32_t>(a.inputLatency + a.outputLatency) +
                                             asiohost::kLoopDelay);
        ok = static_cast<uint32_t>(a.minSize) == frames &&
             host.CreateBuffers(2, 2,
                                [&run](const AsioSwitch& current) {
                                    run->OnSwitch(current, sim::Now().count(),
                                                  asiohost::DeviceInputFrames());
                                }) &&
             host.Start();
    });
    if (ok) {
        sim::RunFor(std::chrono::seconds(seconds));
        sim::RunInProcess(process, [&] { ok = host.Stop(); });
        result.ran = ok;
        result.clean = ok && run->Clean();
        result.summary = run->Summary("    ");
    } else {
        result.summary = "    the host did not start: " + host.LastError() + "\n";
    }
    sim::RunInProcess(process, [&] {
        host.Release();
        CoUninitialize();
    });
    sim::ExitProcess(process);
    return result;
}

bool PrintRun(const char* label, uint32_t rate, uint32_t frames, const char* clock,
              uint32_t seconds, double hostSeconds, const RunResult& result)
{
    std::printf("%s %u Hz, %u frames, buffer number %u, %u s of %s time (%.1f s on the host): "
                "%s\n%s",
                label, rate, frames, kBufferNumber, seconds, clock, hostSeconds,
                result.clean ? "clean" : "NOT CLEAN", result.summary.c_str());
    std::fflush(stdout);
    return result.ran;
}

double Since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool VirtualRun(uint32_t rate)
{
    const auto start = std::chrono::steady_clock::now();
    sim::ResetMachine();
    uint32_t frames = 0;
    RunResult result;
    if (asiohost::StartMachine(ASIO_MODULE_FILE)) {
        frames = SmallestBufferSize(rate);
        result = Stream(rate, frames, kVirtualSeconds);
    }
    asiohost::StopMachine();
    sim::ResetMachine();
    return PrintRun("SWITCHES", rate, frames, "virtual", kVirtualSeconds, Since(start), result);
}

bool RealTimeRun(uint32_t rate, uint32_t seconds)
{
    const auto start = std::chrono::steady_clock::now();
    sim::ResetMachine();
    std::atomic<bool> stop{false};
    std::vector<std::thread> load;
    uint32_t frames = 0;
    RunResult result;
    if (asiohost::StartMachine(ASIO_MODULE_FILE)) {
        frames = SmallestBufferSize(rate);
        sim::UseRealClock();
        for (unsigned i = 0; i < std::thread::hardware_concurrency(); ++i) {
            load.emplace_back([&stop] {
                volatile uint64_t x = 1;
                while (!stop.load(std::memory_order_relaxed)) {
                    x = x * 6364136223846793005ull + 1;
                }
            });
        }
        result = Stream(rate, frames, seconds);
        stop = true;
        for (std::thread& thread : load) {
            thread.join();
        }
        sim::UseVirtualClock();
    }
    asiohost::StopMachine();
    sim::ResetMachine();
    char label[64];
    std::snprintf(label, sizeof label, "REALTIME (%zu busy threads)", load.size());
    return PrintRun(label, rate, frames, "real", seconds, Since(start), result);
}

} // namespace

// Google Benchmark's flags, as tools/run-benchmarks.sh passes them to every
// benchmark, mean nothing here.
int main()
{
    std::printf(
        "ABOUT SWITCHES: a host loads the ASIO driver through COM and streams 2 inputs and 2 "
        "outputs at the smallest buffer size the device accepts, for 10 minutes of virtual "
        "time, through the device's loopback (goal: clean, that is 0 missed, 0 doubled, 0 half "
        "repeated, 0 positions wrong, the impulse back after the reported latencies, every "
        "counted sample back as sent).\n"
        "ABOUT missed / doubled: periods by which the switches fell behind, or ran ahead of, "
        "the device's count of input frames, for good (the least lag of each block of 64 "
        "switches against the first block's).\n"
        "ABOUT worst lateness: the latest switch against an ideal schedule of one buffer "
        "period each, set by the earliest switch; the device's 1-ms packets alone make up to "
        "1 ms.\n"
        "ABOUT REALTIME: the same on the real clock with a busy thread on every core, "
        "Q57_ASIO_REALTIME_SECONDS seconds (default 60, 0 skips it), at 96000 Hz.\n");
    // A run that is not clean is a figure; one that did not run, an error.
    bool ran = true;
    for (uint32_t rate : kRates) {
        ran = VirtualRun(rate) && ran;
    }
    const char* secondsText = std::getenv("Q57_ASIO_REALTIME_SECONDS");
    const int seconds = secondsText != nullptr ? std::atoi(secondsText) : 60;
    if (seconds > 0) {
        ran = RealTimeRun(96000, static_cast<uint32_t>(seconds)) && ran;
    }
    return ran ? 0 : 1;
}
