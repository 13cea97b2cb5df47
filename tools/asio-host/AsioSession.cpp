// q57_asio_session: an ASIO host's session on the simulated machine, the
// main job's second part. The host finds the driver in the registry, loads
// it through COM and streams a known signal through the device's loopback;
// the panel then changes the buffer size, the driver asks for a reset and
// the host streams again at the new size. It prints the driver's answers,
// the first buffer switches, the measured round trip and any switch missed.

#include "tools/asio-host/AsioHost.h"
#include "tools/asio-host/HostRun.h"
#include "tools/asio-host/SimulatedMachine.h"

#include <objbase.h>

#include <sim/clock.h>
#include <sim/machine.h>
#include <sim/processes.h>
#include <sim/threads.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kRate = 48000;
constexpr uint32_t kFirstSize = 128;
constexpr uint32_t kSecondSize = 64;
constexpr uint32_t kBufferNumber = 4;
constexpr uint32_t kRunMs = 1500;
constexpr size_t kSwitchesShown = 4;

const char* SelectorName(int32_t selector)
{
    switch (selector) {
    case kAsioSelectorSupported: return "kAsioSelectorSupported";
    case kAsioEngineVersion: return "kAsioEngineVersion";
    case kAsioResetRequest: return "kAsioResetRequest";
    case kAsioBufferSizeChange: return "kAsioBufferSizeChange";
    case kAsioResyncRequest: return "kAsioResyncRequest";
    case kAsioLatenciesChanged: return "kAsioLatenciesChanged";
    case kAsioSupportsTimeInfo: return "kAsioSupportsTimeInfo";
    case kAsioSupportsTimeCode: return "kAsioSupportsTimeCode";
    default: return "another selector";
    }
}

int64_t NowNs()
{
    return sim::Now().count();
}

// One run from a start, with its first switches kept to be shown.
struct CRun : CHostRun
{
    CRun(uint32_t frames, uint32_t roundTrip) : CHostRun(frames, kRate, roundTrip) {}

    void Switch(const AsioSwitch& current)
    {
        OnSwitch(current, NowNs(), asiohost::DeviceInputFrames());
        if (shown.size() < kSwitchesShown) {
            shown.push_back(current);
            shownAtNs.push_back(NowNs());
        }
    }

    std::vector<AsioSwitch> shown;
    std::vector<int64_t> shownAtNs;
};

class CAsioSession
{
public:
    CAsioSession() : m_process(sim::CreateProcess("asio host")) {}

    bool Run()
    {
        InHost([] { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); });
        bool ok = false;
        InHost([&] { ok = OpenDriver(); });
        if (!ok) {
            return Close(false);
        }
        InHost(
            [&] { ok = m_host.CreateBuffers(2, 2, [this](const AsioSwitch& s) { Switch(s); }); });
        if (!ok) {
            std::printf("%s\n", m_host.LastError().c_str());
            return Close(false);
        }
        std::printf("createBuffers: inputs 0-1 and outputs 0-1 at %d frames; outputReady %s\n",
                    m_host.Answers().preferredSize,
                    m_host.UsesOutputReady() ? "answered ASE_OK, used" : "not used");
        InHost([&] { ok = m_host.Start(); });
        ok = ok && Stream();

        std::printf("\nthe panel sets the buffer size to %u frames while the host streams\n",
                    kSecondSize);
        const size_t before = m_host.Messages().size();
        ok = asiohost::ForceBufferSize(kSecondSize) && ok;
        sim::RunFor(std::chrono::milliseconds(20));
        PrintMessages(before, "  the driver asks, in 20 ms:");
        // The cable from the outputs to the inputs counts again from the
        // next start, as the host's reset restarts the streams.
        asiohost::RestartLoop();
        bool reset = false;
        InHost([&] { reset = m_host.Service(); });
        std::printf("  the host's reset (stop, disposeBuffers, release, then load, init and "
                    "the queries again, createBuffers, start): %s\n",
                    reset ? "done" : m_host.LastError().c_str());
        if (reset) {
            PrintAnswers();
            ok = Stream() && ok;
        }
        InHost([&] {
            ok = m_host.Stop() && ok;
            ok = m_host.DisposeBuffers() && ok;
            m_host.Release();
        });
        std::printf("\nstop, disposeBuffers, release: %s\n",
                    ok ? "ok" : m_host.LastError().c_str());
        PrintMessages(0, "asioMessage calls in the session:");
        return Close(ok && reset);
    }

private:
    template <typename Body> void InHost(Body body) { sim::RunInProcess(m_process, body); }

    bool OpenDriver()
    {
        const std::vector<AsioDriverEntry> drivers = ReadAsioDriverList();
        std::printf("ASIO drivers under HKEY_LOCAL_MACHINE\\SOFTWARE\\ASIO: %zu\n", drivers.size());
        for (const AsioDriverEntry& entry : drivers) {
            wchar_t clsid[40] = {};
            StringFromGUID2(entry.clsid, clsid, 40);
            std::printf("  \"%s\" (%s) %ls\n", entry.name.c_str(), entry.description.c_str(),
                        clsid);
        }
        if (drivers.empty()) {
            return false;
        }
        if (!m_host.Load(drivers.front()) || !m_host.Init()) {
            std::printf("%s\n", m_host.LastError().c_str());
            return false;
        }
        std::printf("init: ASIOTrue; getDriverName \"%s\", getDriverVersion %d\n",
                    m_host.Answers().name.c_str(), m_host.Answers().version);
        if (!m_host.Query(kRate)) {
            std::printf("%s\n", m_host.LastError().c_str());
            return false;
        }
        PrintAnswers();
        for (const ASIOChannelInfo& info : m_host.Answers().channels) {
            std::printf("  getChannelInfo %s %d: \"%s\", group %d, type %d, active %d\n",
                        info.isInput != 0 ? "input " : "output", info.channel, info.name,
                        info.channelGroup, info.type, info.isActive);
        }
        return true;
    }

    void PrintAnswers()
    {
        const AsioDriverAnswers& a = m_host.Answers();
        std::printf("getChannels: %d inputs, %d outputs; getLatencies: input %d, output %d "
                    "frames\n",
                    a.inputs, a.outputs, a.inputLatency, a.outputLatency);
        std::printf("getBufferSize: min %d, max %d, preferred %d, granularity %d\n", a.minSize,
                    a.maxSize, a.preferredSize, a.granularity);
        std::printf("canSampleRate accepts");
        for (double rate : a.rates) {
            std::printf(" %.0f", rate);
        }
        std::printf(" of 44100 48000 88200 96000 176400 192000; getSampleRate: %.0f Hz\n",
                    a.sampleRate);
    }

    void Switch(const AsioSwitch& current)
    {
        if (current.index == 0) {
            const AsioDriverAnswers& a = m_host.Answers();
            m_runs.push_back(std::make_unique<CRun>(
                current.frames,
                static_cast<uint32_t>(a.inputLatency + a.outputLatency) + asiohost::kLoopDelay));
        }
        m_runs.back()->Switch(current);
    }

    bool Stream()
    {
        const int64_t startNs = NowNs();
        sim::RunFor(std::chrono::milliseconds(kRunMs));
        sim::SettleThreads();
        if (m_runs.empty()) {
            std::printf("no buffer switch came\n");
            return false;
        }
        const CRun& run = *m_runs.back();
        std::printf("start; buffer switches (%s):\n", run.shown.empty() || !run.shown[0].timeInfo
                                                          ? "bufferSwitch"
                                                          : "bufferSwitchTimeInfo");
        for (size_t i = 0; i < run.shown.size(); ++i) {
            const AsioSwitch& s = run.shown[i];
            std::printf("  switch %llu: half %d, sample position %llu, time stamp %.3f ms, at "
                        "%.3f ms after start\n",
                        static_cast<unsigned long long>(s.index), s.half,
                        static_cast<unsigned long long>(s.samplePosition),
                        static_cast<double>(s.systemTimeNs) * 1e-6,
                        static_cast<double>(run.shownAtNs[i] - startNs) * 1e-6);
        }
        std::printf("%s", run.Summary("  ").c_str());
        return run.Clean();
    }

    // Each selector once, in the order of its first call, with its count.
    void PrintMessages(size_t from, const char* heading)
    {
        const std::vector<AsioMessageRecord> messages = m_host.Messages();
        std::vector<std::pair<AsioMessageRecord, size_t>> counted;
        for (size_t i = from; i < messages.size(); ++i) {
            size_t k = 0;
            while (k < counted.size() && counted[k].first.selector != messages[i].selector) {
                ++k;
            }
            if (k == counted.size()) {
                counted.push_back({messages[i], 0});
            }
            ++counted[k].second;
        }
        std::printf("%s", heading);
        for (const auto& [message, count] : counted) {
            std::printf(" %s x%zu (answered %d)", SelectorName(message.selector), count,
                        message.answer);
        }
        std::printf("\n");
    }

    bool Close(bool ok)
    {
        InHost([&] {
            m_host.Release();
            CoUninitialize();
        });
        sim::ExitProcess(m_process);
        asiohost::StopMachine();
        const std::vector<std::string> problems = sim::MachineProblems();
        std::printf("machine after the ASIO session: %s\n",
                    problems.empty() ? "clean" : "PROBLEMS");
        for (const std::string& problem : problems) {
            std::printf("  %s\n", problem.c_str());
        }
        return ok && problems.empty();
    }

    sim::Process m_process;
    CAsioHost m_host;
    std::vector<std::unique_ptr<CRun>> m_runs;
};

} // namespace

int main()
{
    sim::ResetMachine();
    std::printf("\nASIO session: the ASIO driver in a host process on the simulated machine, "
                "%u Hz, buffer size %u, buffer number %u, the device's output looped back to its "
                "input\n",
                kRate, kFirstSize, kBufferNumber);
    if (!asiohost::StartMachine(ASIO_MODULE_FILE) ||
        !asiohost::SetDevice(kRate, kFirstSize, kBufferNumber)) {
        std::printf("the device did not start\n");
        return 1;
    }
    bool ok = false;
    {
        CAsioSession session;
        ok = session.Run();
    }
    sim::ResetMachine();
    return ok ? 0 : 1;
}
