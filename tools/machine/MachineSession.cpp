// q57_machine: the simulated machine with the USB audio device and the
// driver the PnP manager loads for it, running an ASIO host's session
// through the control interface, or a soak of surprise removals.

#include "PanelSession.h"
#include "SessionOptions.h"

#include "USBdrv/pnp/tests/DriverRig.h"
#include "USBdrv/pnp/tests/SessionClient.h"

#include <sim/clock.h>
#include <sim/debug_output.h>
#include <sim/machine.h>
#include <sim/pnp.h>
#include <sim/pool.h>
#include <sim/power.h>
#include <sim/usb_device.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

namespace {

constexpr double kToneHz = 1000.0;
constexpr double kToneLevel = 0.5; // -6 dBFS
// While the panel is timed the tone steps between -6 and -12 dBFS ten times a
// second, so that its meters rise and fall.
constexpr double kPanelToneStepsPerSecond = 10.0;
constexpr uint32_t kHostChannels = 0x3;

double Seconds(std::chrono::nanoseconds time)
{
    return std::chrono::duration<double>(time).count();
}

double Dbfs(int32_t peak)
{
    return peak <= 0 ? -144.0 : 20.0 * std::log10(static_cast<double>(peak) / 2147483648.0);
}

class CMachineSession
{
public:
    explicit CMachineSession(const SessionOptions& options) : m_options(options) {}

    bool Run()
    {
        drvtest::InstallDrivers(false);
        if (m_options.realTime) {
            sim::UseRealClock();
        }
        if (!PlugAndStart()) {
            return false;
        }
        PrintSetUp();
        const double start = Seconds(sim::Now());
        double nextProgress = 1.0;
        for (;;) {
            const double now = Seconds(sim::Now()) - start;
            if (now >= m_options.seconds) {
                break;
            }
            RunTimeline(now);
            Step();
            if (m_options.seconds > 5.0 && now >= nextProgress) {
                PrintProgress(now);
                nextProgress += 1.0;
            }
        }
        RunPanel();
        return Finish();
    }

    bool Soak()
    {
        drvtest::InstallDrivers(false);
        uint64_t leaks = 0;
        for (uint32_t cycle = 1; cycle <= m_options.cycles; ++cycle) {
            if (!PlugAndStart()) {
                return false;
            }
            const double until = Seconds(sim::Now()) + 0.1;
            while (Seconds(sim::Now()) < until) {
                Step();
            }
            drvtest::Unplug(); // surprise removal while the host streams
            m_host.reset();    // its exit closes the handle: REMOVE_DEVICE
            const size_t left = sim::OutstandingAllocations().size();
            const bool loaded = sim::LoadedDriver(drvtest::kService) != nullptr;
            leaks += left;
            if (left != 0 || loaded || cycle % 10 == 0) {
                std::printf("cycle %3u: %zu pool blocks left, driver %s\n", cycle, left,
                            loaded ? "still loaded" : "unloaded");
            }
        }
        // A verifier stop ends the process at once with its report: reaching
        // this line means there was none.
        std::printf("soak: %u surprise removals while streaming, %llu leaked blocks, 0 verifier "
                    "stops\n",
                    m_options.cycles, static_cast<unsigned long long>(leaks));
        return ReportProblems() && leaks == 0;
    }

private:
    static int32_t Tone(uint32_t channel, uint32_t frame, void* context)
    {
        auto* self = static_cast<CMachineSession*>(context);
        if (channel >= 2) {
            return 0;
        }
        const double t = static_cast<double>(self->m_framesPlayed + frame) / self->m_options.rate;
        const bool low =
            self->m_panelPhase && static_cast<uint64_t>(t * kPanelToneStepsPerSecond) % 2 == 1;
        const double value =
            (low ? kToneLevel / 2 : kToneLevel) * std::sin(2.0 * M_PI * kToneHz * t);
        // Left-justified 24-bit samples.
        return static_cast<int32_t>(value * 2147483647.0) & ~0xFF;
    }

    void FeedInput()
    {
        const std::string& input = m_options.input;
        if (input == "silence" || input == "loopback") {
            sim::FeedUsbInputSilence(); // the loopback closes once output flows
        } else if (input.rfind("wav:", 0) == 0) {
            if (!sim::FeedUsbInputFromWav(input.substr(4), true)) {
                std::fprintf(stderr, "cannot read %s\n", input.c_str() + 4);
            }
        } else {
            const size_t colon = input.find(':');
            const double hz =
                colon == std::string::npos ? 440.0 : std::stod(input.substr(colon + 1));
            sim::FeedUsbInputTone(hz, kToneLevel);
        }
    }

    bool PlugAndStart()
    {
        drvtest::PlugIn();
        FeedInput();
        m_host = std::make_unique<drvtest::CSessionClient>("asio-host", drvtest::ControlPath());
        if (!m_host->Opened()) {
            std::fprintf(stderr, "the control interface did not open\n");
            return false;
        }
        if (!m_host->ApplySettings(m_options.rate, m_options.bufferSize, m_options.bufferNumber)) {
            std::fprintf(stderr, "the device refused rate %u, buffer size %u or buffer number %u\n",
                         m_options.rate, m_options.bufferSize, m_options.bufferNumber);
            return false;
        }
        if (!m_host->MapStatus(true) ||
            !m_host->StartAsio(kHostChannels, kHostChannels, m_options.bufferSize)) {
            std::fprintf(stderr, "the ASIO channels did not start\n");
            return false;
        }
        m_lastPeriod = -1;
        m_framesPlayed = 0;
        return true;
    }

    // One step of the machine and of the host: the host answers each period
    // the driver signals with the next half of its tone.
    void Step()
    {
        if (!m_options.realTime) {
            sim::Advance(std::chrono::milliseconds(1));
        }
        if (m_host == nullptr || m_asleep) {
            if (m_options.realTime) {
                sim::WaitForPnpIdle();
            }
            return;
        }
        if (!m_host->WaitForPeriod(m_options.realTime ? 2 : 0)) {
            return;
        }
        DrvStatus status{};
        m_host->ReadStatus(&status);
        const uint32_t half = status.asioHalf & 1;
        for (uint32_t channel = 0; channel < 2; ++channel) {
            m_inputPeak[channel] = std::max(m_inputPeak[channel], m_host->InputPeak(channel, half));
        }
        m_host->OutputReady(half, &Tone, this);
        if (m_framesPlayed == 0 && m_options.input == "loopback") {
            // A cable from the outputs to the inputs: what the device plays
            // comes back after the transfers in flight.
            sim::FeedUsbInputFromOutput(drvtest::Engine()->m_outTransfers *
                                        drvtest::Engine()->m_outFramesPerUrb);
        }
        m_framesPlayed += m_options.bufferSize;
        ++m_periods;
        const double now = Seconds(sim::Now());
        const double period = static_cast<double>(m_options.bufferSize) / m_options.rate;
        if (m_lastPeriod >= 0 && now - m_lastPeriod > 1.5 * period) {
            ++m_latePeriods;
        }
        m_lastPeriod = now;
        m_outputPeaks = status;
    }

    // The control panel joins while the host streams: it shows the meters
    // the driver measures, and its poll is timed.
    void RunPanel()
    {
        const PanelSessionReport panel =
            RunPanelSession({m_options.rate, m_options.bufferSize, m_options.bufferNumber},
                            m_options.panelShot, [this] { Step(); });
        if (!panel.started) {
            std::printf("\ncontrol panel: did not start\n");
            return;
        }
        std::printf("\ncontrol panel q57MZUSBPan open at the session's end; its window: %s\n",
                    panel.screenshotSaved ? m_options.panelShot.c_str() : "(not saved)");
        std::printf("panel meter refresh: median %.1f us per 33 ms status poll over %d polls (goal "
                    "under 1000 us)\n",
                    panel.medianPollMicroseconds, panel.polls);
        std::printf("  host time of a send of the poll's timer message to the panel's thread: the "
                    "status block read, four meters decayed, sent and redrawn (the tone steps "
                    "by 6 dB every 100 ms meanwhile)\n");
    }

    void RunTimeline(double now)
    {
        if (Due(&m_options.unplugAt, now)) {
            std::printf("[%6.2f s] unplug: surprise removal while streaming\n", now);
            drvtest::Unplug();
            m_host.reset();
        }
        if (Due(&m_options.replugAt, now) && m_host == nullptr) {
            std::printf("[%6.2f s] plug in again\n", now);
            PlugAndStart();
        }
        if (Due(&m_options.sleepAt, now)) {
            std::printf("[%6.2f s] sleep (S3): 0x%08X\n", now,
                        static_cast<unsigned>(sim::SetSystemPowerState(PowerSystemSleeping3)));
            m_asleep = true;
        }
        if (Due(&m_options.wakeAt, now) && m_asleep) {
            std::printf("[%6.2f s] wake (S0): 0x%08X\n", now,
                        static_cast<unsigned>(sim::SetSystemPowerState(PowerSystemWorking)));
            m_asleep = false;
            if (m_host != nullptr) {
                m_host->StartChannels(kHostChannels, kHostChannels);
            }
        }
    }

    static bool Due(double* at, double now)
    {
        if (*at < 0 || now < *at) {
            return false;
        }
        *at = -1;
        return true;
    }

    void PrintSetUp()
    {
        CUsbCommon* engine = drvtest::Engine();
        std::printf("q57mzusbdrv on the simulated device: %u Hz, buffer size %u frames, buffer "
                    "number %u, %.1f s of %s time\n",
                    engine->m_settings.sampleRate, engine->m_latency,
                    engine->m_settings.bufferNumber, m_options.seconds,
                    m_options.realTime ? "real" : "virtual");
        std::printf("output transfer: %u frames in %u packets, %u transfers in flight; input "
                    "source: %s\n",
                    engine->m_outFramesPerUrb, engine->m_outPacketsPerUrb, engine->m_outTransfers,
                    m_options.input.c_str());
    }

    void PrintProgress(double now)
    {
        const sim::UsbAudioDeviceState device = sim::UsbAudioDeviceStateNow();
        std::printf("[%6.2f s] periods %llu (late %llu), device frames out %llu in %llu\n", now,
                    static_cast<unsigned long long>(m_periods),
                    static_cast<unsigned long long>(m_latePeriods),
                    static_cast<unsigned long long>(device.outputFrames),
                    static_cast<unsigned long long>(device.inputFrames));
        std::fflush(stdout);
    }

    bool Finish()
    {
        const sim::UsbAudioDeviceState device = sim::UsbAudioDeviceStateNow();
        const size_t transfers = sim::UsbPlaybackPacketLengths().size();
        const double expected = m_framesPlayed;
        std::printf("\nsession: %llu ASIO periods (%llu late), %zu output transfers at the "
                    "device\n",
                    static_cast<unsigned long long>(m_periods),
                    static_cast<unsigned long long>(m_latePeriods), transfers);
        std::printf("frames at the device: out %llu, in %llu; the host wrote %.0f, missed %.0f\n",
                    static_cast<unsigned long long>(device.outputFrames),
                    static_cast<unsigned long long>(device.inputFrames), expected,
                    std::max(0.0, expected - static_cast<double>(device.outputFrames) -
                                      m_options.bufferSize * (m_options.bufferNumber + 2.0)));
        std::printf("peaks: host input L %.1f dBFS R %.1f dBFS; driver meters out %d %d in %d %d "
                    "(of 127)\n",
                    Dbfs(m_inputPeak[0]), Dbfs(m_inputPeak[1]), m_outputPeaks.outputPeaks[0],
                    m_outputPeaks.outputPeaks[1], m_outputPeaks.inputPeaks[0],
                    m_outputPeaks.inputPeaks[1]);
        if (!m_options.record.empty()) {
            std::printf("device output %s %s\n",
                        sim::WriteRecordedUsbOutputToWav(m_options.record)
                            ? "written to"
                            : "could not be written to",
                        m_options.record.c_str());
        }
        EndPanelSession();
        m_host.reset();
        if (drvtest::Plugged()) {
            drvtest::Unplug();
        }
        std::printf("\ndriver debug output:\n");
        for (const sim::DebugLine& line : sim::DebugLines()) {
            std::printf("  [%u/%u] %s\n", line.componentId, line.level, line.text.c_str());
        }
        return ReportProblems();
    }

    static bool ReportProblems()
    {
        if (sim::CurrentClockMode() != sim::ClockMode::Virtual) {
            sim::UseVirtualClock();
        }
        const std::vector<std::string> problems = sim::MachineProblems();
        std::printf("machine after the session: %s\n", problems.empty() ? "clean" : "PROBLEMS");
        for (const std::string& problem : problems) {
            std::printf("  %s\n", problem.c_str());
        }
        return problems.empty();
    }

    SessionOptions m_options;
    std::unique_ptr<drvtest::CSessionClient> m_host;
    uint64_t m_framesPlayed = 0;
    uint64_t m_periods = 0;
    uint64_t m_latePeriods = 0;
    double m_lastPeriod = -1;
    int32_t m_inputPeak[2] = {};
    DrvStatus m_outputPeaks{};
    bool m_asleep = false;
    bool m_panelPhase = false;
};

} // namespace

int main(int argc, char** argv)
{
    SessionOptions options;
    bool help = false;
    if (!ParseSessionOptions(argc, argv, &options, &help)) {
        return 2;
    }
    if (help) {
        PrintSessionHelp(argv[0]);
        return 0;
    }
    sim::ResetMachine();
    CMachineSession session(options);
    const bool ok = options.cycles > 0 ? session.Soak() : session.Run();
    sim::ResetMachine();
    return ok ? 0 : 1;
}
