// An ASIO host in a simulated process against the driver on the simulated
// device, with the device's output looped back to its input: every input
// period is one buffer switch, and an impulse the host writes comes back
// exactly the reported input and output latency later, also after the host
// stops and starts again while the streams run. A host that ends without
// stopping leaves the device to the next one.

#include "USBdrv/pnp/tests/DriverRig.h"
#include "USBdrv/pnp/tests/PluggedDriverTest.h"
#include "USBdrv/pnp/tests/SessionClient.h"

#include "shared/AsioLatency.h"

#include <sim/clock.h>
#include <sim/usb_device.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ostream>
#include <vector>

namespace drvtest {
namespace {

constexpr int32_t kImpulse = 0x40000000;
// The device's own loop delay, so that its input never runs ahead of what
// its output has sent.
constexpr uint32_t kLoopDelay = 8;

struct LoopCase
{
    uint32_t rate;
    uint32_t frames;
    uint32_t bufferNumber;
};

void PrintTo(const LoopCase& c, std::ostream* os)
{
    *os << c.rate << " Hz, " << c.frames << " frames, " << c.bufferNumber << " transfers";
}

std::string LoopCaseName(const ::testing::TestParamInfo<LoopCase>& info)
{
    return std::to_string(info.param.rate) + "Hz_" + std::to_string(info.param.frames) + "frames_" +
           std::to_string(info.param.bufferNumber) + "transfers";
}

// The host's side of every switch: the half the driver reports, the input
// it carries, and an output that is silent but for one impulse.
class CLoopHost
{
public:
    explicit CLoopHost(CSessionClient* client, uint32_t frames) : m_client(client), m_frames(frames)
    {
    }

    // Runs `ms` of device time, answering every period at once.
    void Run(uint32_t ms)
    {
        for (uint32_t t = 0; t < ms; ++t) {
            sim::Advance(std::chrono::milliseconds(1));
            while (m_client->WaitForPeriod(0)) {
                Switch();
            }
        }
    }

    // The impulse goes out `switches` from now, at `offset` in that half.
    void SendImpulse(uint32_t switches, uint32_t offset)
    {
        m_impulseSwitch = m_switches + switches;
        m_impulseOffset = offset;
        m_sentAt = 0;
        m_heardAt = 0;
    }

    // Frames from the impulse's place in its output half to its place in
    // the input; 0 while it has not come back.
    uint64_t RoundTrip() const { return m_heardAt == 0 ? 0 : m_heardAt - m_sentAt; }
    uint32_t Switches() const { return m_switches; }
    uint32_t HalfErrors() const { return m_halfErrors; }
    bool Running() const { return m_running; }
    void SetRunning(bool running)
    {
        m_running = running;
        m_fresh = true;
    }

private:
    void Switch()
    {
        DrvStatus status = {};
        m_client->ReadStatus(&status);
        const uint32_t half = status.asioHalf;
        if (!m_running) {
            return;
        }
        // One switch per period: the halves alternate.
        m_halfErrors += !m_fresh && half == m_lastHalf ? 1 : 0;
        m_fresh = false;
        m_lastHalf = half;
        const uint64_t position = static_cast<uint64_t>(m_switches) * m_frames;
        if (m_sentAt != 0 && m_heardAt == 0) {
            const std::vector<int32_t> input = m_client->Input(0, half);
            for (uint32_t f = 0; f < m_frames; ++f) {
                if (input[f] == kImpulse) {
                    m_heardAt = position + f;
                    break;
                }
            }
        }
        Context context{this, half};
        if (m_switches == m_impulseSwitch) {
            m_sentAt = position + m_impulseOffset;
        }
        m_client->OutputReady(half, &CLoopHost::Fill, &context);
        ++m_switches;
    }

    struct Context
    {
        CLoopHost* host;
        uint32_t half;
    };

    static int32_t Fill(uint32_t channel, uint32_t frame, void* pointer)
    {
        const CLoopHost* host = static_cast<Context*>(pointer)->host;
        return channel == 0 && host->m_switches == host->m_impulseSwitch &&
                       frame == host->m_impulseOffset
                   ? kImpulse
                   : 0;
    }

    CSessionClient* m_client;
    uint32_t m_frames;
    bool m_running = true;
    bool m_fresh = true; // no half to compare with
    uint32_t m_switches = 0;
    uint32_t m_lastHalf = 0;
    uint32_t m_halfErrors = 0;
    uint32_t m_impulseSwitch = UINT32_MAX;
    uint32_t m_impulseOffset = 0;
    uint64_t m_sentAt = 0;
    uint64_t m_heardAt = 0;
};

class AsioLoopbackTest : public TPluggedDriverTest<::testing::TestWithParam<LoopCase>>
{
protected:
    // The panel's settings, then the streams stopped so that the loop and
    // the engine's frame clock both count from the host's start.
    static void SetUpDevice(CSessionClient* client, const LoopCase& c)
    {
        ASSERT_TRUE(client->ApplySettings(c.rate, c.frames, c.bufferNumber));
        DrvCommand stop = CSessionClient::Command(DRVCLASS_PANEL, DRVCMD_PANEL_STOP_STREAMING);
        ASSERT_TRUE(client->Send(&stop));
        sim::FeedUsbInputFromOutput(kLoopDelay);
    }

    // Device time for an impulse sent two switches ahead to come back.
    static uint32_t LoopMs(const LoopCase& c)
    {
        const AsioLatencies latencies = AsioLoopLatencies(c.rate, c.frames, c.bufferNumber);
        return (5 * c.frames + latencies.input + latencies.output) * 1000 / c.rate + 10;
    }
};

TEST_P(AsioLoopbackTest, AnImpulseReturnsAfterTheReportedLatencies)
{
    const LoopCase& c = GetParam();
    CSessionClient client("host", ControlPath());
    SetUpDevice(&client, c);
    ASSERT_TRUE(client.MapStatus(true));
    ASSERT_TRUE(client.StartAsio(0x1, 0x1, c.frames));
    const AsioLatencies latencies = AsioLoopLatencies(c.rate, c.frames, c.bufferNumber);
    const uint64_t expected = latencies.input + latencies.output + kLoopDelay;

    CLoopHost host(&client, c.frames);
    host.SendImpulse(2, c.frames / 3);
    host.Run(LoopMs(c));
    EXPECT_EQ(expected, host.RoundTrip()) << "first start";

    // Stopped and started again while the streams run: the periods and the
    // halves go on where they are, and the host's output is placed anew.
    ASSERT_TRUE(client.StartChannels(0x1, 0x1, 0));
    host.SetRunning(false);
    host.Run(7);
    ASSERT_TRUE(client.StartChannels(0x1, 0x1, 1));
    host.SetRunning(true);
    host.SendImpulse(2, c.frames - 1);
    host.Run(LoopMs(c));
    EXPECT_EQ(expected, host.RoundTrip()) << "after stop and start";

    // Every period of the run was one switch of the alternating halves.
    EXPECT_EQ(0u, host.HalfErrors());
    const uint32_t runMs = 2 * LoopMs(c);
    EXPECT_GE(host.Switches() + 2, static_cast<uint64_t>(runMs) * c.rate / 1000 / c.frames)
        << "no period was lost";
    client.Exit();
}

// The first host's process ends while it streams, without a stop: the
// cleanup of its handle gives back its channels, buffers, event and
// memory, and the next host is not told the device is busy.
TEST_F(AsioLoopbackTest, AHostThatEndsWithoutStoppingLeavesTheDeviceFree)
{
    const LoopCase c{48000, 128, 4};
    {
        CSessionClient first("first host", ControlPath());
        SetUpDevice(&first, c);
        ASSERT_TRUE(first.MapStatus(true));
        ASSERT_TRUE(first.StartAsio(0xF, 0xF, c.frames));
        CLoopHost host(&first, c.frames);
        host.Run(20);
        ASSERT_GT(host.Switches(), 0u);
        DrvCommand busy = CSessionClient::Command(DRVCLASS_ASIO, DRVCMD_ASIO_IS_BUSY);
        ASSERT_TRUE(first.Send(&busy));
        ASSERT_EQ(1u, busy.result);
        first.Exit();
    }
    EXPECT_EQ(0u, Engine()->m_enableMasks[EnableMaskIndex(DrvClientKind::ASIO, DRVDIR_OUTPUT)]);
    EXPECT_EQ(0u, Engine()->m_enableMasks[EnableMaskIndex(DrvClientKind::ASIO, DRVDIR_INPUT)]);

    CSessionClient second("second host", ControlPath());
    DrvCommand busy = CSessionClient::Command(DRVCLASS_ASIO, DRVCMD_ASIO_IS_BUSY);
    ASSERT_TRUE(second.Send(&busy));
    EXPECT_EQ(0u, busy.result);
    ASSERT_TRUE(second.MapStatus(true));
    ASSERT_TRUE(second.StartAsio(0x1, 0x1, c.frames));
    CLoopHost host(&second, c.frames);
    host.SendImpulse(2, 5);
    host.Run(LoopMs(c));
    const AsioLatencies latencies = AsioLoopLatencies(c.rate, c.frames, c.bufferNumber);
    EXPECT_EQ(latencies.input + latencies.output + kLoopDelay, host.RoundTrip());
    EXPECT_EQ(0u, host.HalfErrors());
    second.Exit();
}

INSTANTIATE_TEST_SUITE_P(
    RatesAndSizes, AsioLoopbackTest,
    ::testing::Values(LoopCase{44100, 32, 4}, LoopCase{44100, 64, 4}, LoopCase{44100, 128, 4},
                      LoopCase{44100, 256, 4}, LoopCase{44100, 512, 4}, LoopCase{44100, 1024, 4},
                      LoopCase{48000, 32, 4}, LoopCase{48000, 64, 4}, LoopCase{48000, 128, 4},
                      LoopCase{48000, 256, 4}, LoopCase{48000, 512, 4}, LoopCase{48000, 1024, 4},
                      LoopCase{96000, 32, 4}, LoopCase{96000, 64, 4}, LoopCase{96000, 128, 4},
                      LoopCase{96000, 256, 4}, LoopCase{96000, 512, 4}, LoopCase{96000, 1024, 4},
                      LoopCase{44100, 32, 2}, LoopCase{48000, 256, 2}, LoopCase{96000, 32, 2},
                      LoopCase{44100, 100, 10}, LoopCase{48000, 48, 10}, LoopCase{96000, 1024, 10}),
    LoopCaseName);

} // namespace
} // namespace drvtest
