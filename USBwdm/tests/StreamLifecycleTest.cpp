// The stream's states as the bus sees them, its position, revocation, the
// rate rules and the power path.

#include "StreamSamples.h"
#include "WdmRig.h"

#include "USBwdm/WaveMiniport.h"
#include "shared/DrvStatus.h"

#include <sim/usb_device.h>

#include <gmock/gmock.h>

#include <case_name.h>

namespace wdmtest {
namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;

void RunPin(sim::AudioPin* pin)
{
    EXPECT_EQ(pin->Run(), STATUS_SUCCESS);
}
void PausePin(sim::AudioPin* pin)
{
    EXPECT_EQ(pin->Pause(), STATUS_SUCCESS);
}
void StopPin(sim::AudioPin* pin)
{
    EXPECT_EQ(pin->Stop(), STATUS_SUCCESS);
}

class StreamLifecycleTest : public WdmAudioTest
{
protected:
    void SetUp() override
    {
        WdmAudioTest::SetUp();
        ASSERT_EQ(StartAdapter(), STATUS_SUCCESS);
        m_wave1 = OpenFilter(L"BRISOVA_Wave1");
        m_wave2 = OpenFilter(L"BRISOVA_Wave2");
        ASSERT_NE(m_wave1, nullptr);
        ASSERT_NE(m_wave2, nullptr);
    }

    sim::AudioPin* Open(sim::AudioFilter* filter, ULONG pin, const WaveFormat& format)
    {
        sim::AudioPin* opened = nullptr;
        EXPECT_EQ(OpenPin(filter, pin, format, &opened), STATUS_SUCCESS);
        return opened;
    }

    // The bus requests of one step, without the queries.
    std::vector<uint32_t> ChangesDuring(void (*step)(sim::AudioPin*), sim::AudioPin* pin)
    {
        m_bus.ClearRequests();
        step(pin);
        std::vector<uint32_t> codes;
        for (uint32_t code : m_bus.Codes()) {
            if (code != BUSREQ_GET_SAMPLE_RATE && code != BUSREQ_IS_CLIENT_ACTIVE) {
                codes.push_back(code);
            }
        }
        return codes;
    }

    uint32_t DeviceRate() const { return Engine()->m_settings.sampleRate; }

    sim::AudioFilter* m_wave1 = nullptr;
    sim::AudioFilter* m_wave2 = nullptr;
};

// On the child's test double, which records every request.
class BusOrderTest : public StreamLifecycleTest
{
protected:
    BusOrderTest() { m_realChild = false; }
};

TEST_F(BusOrderTest, ACaptureStreamAttachesRegistersStartsAndGivesBackInOrder)
{
    sim::AudioPin* pin = Open(m_wave1, WAVE_PIN_CAPTURE, PcmFormat(2, 16, 44100));
    ASSERT_NE(pin, nullptr);
    EXPECT_THAT(ChangesDuring(RunPin, pin),
                ElementsAre(BUSREQ_SET_CAPTURE_BUFFER, BUSREQ_SET_RING_BUFFER,
                            BUSREQ_REGISTER_NOTIFY, BUSREQ_START));
    EXPECT_TRUE(ChannelEnabled(DrvClientKind::MME, DRVDIR_INPUT, 0));
    EXPECT_TRUE(ChannelEnabled(DrvClientKind::MME, DRVDIR_INPUT, 1));
    EXPECT_EQ(m_bus.RegisteredCallbacks(), 1u);

    EXPECT_THAT(ChangesDuring(PausePin, pin), ElementsAre(BUSREQ_REGISTER_NOTIFY, BUSREQ_STOP));
    EXPECT_FALSE(ChannelEnabled(DrvClientKind::MME, DRVDIR_INPUT, 0));
    EXPECT_EQ(m_bus.RegisteredCallbacks(), 0u);

    // From PAUSE the storage stays attached: RUN only registers and starts.
    EXPECT_THAT(ChangesDuring(RunPin, pin), ElementsAre(BUSREQ_REGISTER_NOTIFY, BUSREQ_START));
    EXPECT_THAT(ChangesDuring(StopPin, pin),
                ElementsAre(BUSREQ_REGISTER_NOTIFY, BUSREQ_STOP, BUSREQ_SET_CAPTURE_BUFFER,
                            BUSREQ_SET_RING_BUFFER));
    for (const BusRequest& request : m_bus.Requests()) {
        EXPECT_FALSE(request.address) << "request " << request.code << " still attaches";
        if (request.code != BUSREQ_REGISTER_NOTIFY) {
            EXPECT_EQ(request.channels, 2u);
        }
    }
}

TEST_F(BusOrderTest, TheSecondPairsRenderStreamAddressesTheVirtualChannels)
{
    sim::AudioPin* pin = Open(m_wave2, WAVE_PIN_RENDER, PcmFormat(2, 16, 44100));
    ASSERT_NE(pin, nullptr);
    EXPECT_THAT(ChangesDuring(RunPin, pin),
                ElementsAre(BUSREQ_SET_RING_BUFFER, BUSREQ_REGISTER_NOTIFY, BUSREQ_START));
    EXPECT_FALSE(ChannelEnabled(DrvClientKind::MME, DRVDIR_OUTPUT, 0));
    EXPECT_TRUE(ChannelEnabled(DrvClientKind::MME, DRVDIR_OUTPUT, 2));
    EXPECT_TRUE(ChannelEnabled(DrvClientKind::MME, DRVDIR_OUTPUT, 3));
    for (const BusRequest& request : m_bus.Requests()) {
        if (request.code != BUSREQ_GET_SAMPLE_RATE && request.code != BUSREQ_IS_CLIENT_ACTIVE) {
            EXPECT_EQ(request.subdevice, 1u);
        }
    }
    StopPin(pin);
    EXPECT_FALSE(ChannelEnabled(DrvClientKind::MME, DRVDIR_OUTPUT, 2));
}

TEST_F(StreamLifecycleTest, AllocatorFramingIsOneBufferOfTheEngineLength)
{
    sim::AudioPin* pin = Open(m_wave1, WAVE_PIN_RENDER, PcmFormat(2, 16, 44100));
    ASSERT_NE(pin, nullptr);
    const KSALLOCATOR_FRAMING framing = pin->Framing();
    EXPECT_EQ(framing.Frames, 1u);
    EXPECT_EQ(framing.FrameSize, 256u * 2 * 2);
    EXPECT_EQ(framing.FileAlignment, ULONG(FILE_LONG_ALIGNMENT));
    EXPECT_EQ(framing.RequirementsFlags, 0x80000002u);
}

// A render position counts what the engine took from the ring: it stands
// still through an underrun and goes on from there.
TEST_F(StreamLifecycleTest, RenderPositionFollowsWhatThePlaybackConsumed)
{
    sim::AudioPin* pin = Open(m_wave1, WAVE_PIN_RENDER, PcmFormat(2, 16, 44100));
    ASSERT_NE(pin, nullptr);
    const SampleLayout layout{2, 16};
    const std::vector<uint8_t> first = ClientBytes(StereoRamp(882, 16, 1), layout);
    PausePin(pin);
    ASSERT_NE(pin->Render(first.data(), ULONG(first.size())), 0u);
    RunPin(pin);
    AdvanceMs(100);
    const uint64_t starved = pin->Position().PlayOffset;
    EXPECT_LE(starved, first.size());
    EXPECT_GT(starved, 0u);
    AdvanceMs(100);
    EXPECT_EQ(pin->Position().PlayOffset, starved);

    const std::vector<uint8_t> more = ClientBytes(StereoRamp(44100, 16, 2), layout);
    ASSERT_NE(pin->Render(more.data(), ULONG(more.size())), 0u);
    AdvanceMs(100);
    EXPECT_GT(pin->Position().PlayOffset, starved);
}

// At 44.1 kHz every tenth packet carries an extra frame: 4410 frames in
// 100 ms of steady playback, not 4400.
TEST_F(StreamLifecycleTest, RenderPositionAtFortyFourOneKeepsTheExtraFrame)
{
    sim::AudioPin* pin = Open(m_wave1, WAVE_PIN_RENDER, PcmFormat(2, 16, 44100));
    ASSERT_NE(pin, nullptr);
    const std::vector<uint8_t> bytes = ClientBytes(StereoRamp(44100, 16, 3), SampleLayout{2, 16});
    PausePin(pin);
    ASSERT_NE(pin->Render(bytes.data(), ULONG(bytes.size())), 0u);
    RunPin(pin);
    AdvanceMs(100);
    const uint64_t before = pin->Position().PlayOffset;
    AdvanceMs(100);
    EXPECT_EQ(pin->Position().PlayOffset - before, 4410u * 4);
}

TEST_F(StreamLifecycleTest, PositionIsReportedInPauseAndResetOnlyAtStop)
{
    sim::AudioPin* pin = Open(m_wave1, WAVE_PIN_CAPTURE, PcmFormat(2, 16, 44100));
    ASSERT_NE(pin, nullptr);
    PausePin(pin);
    for (int i = 0; i < 4; ++i) {
        ASSERT_NE(pin->Capture(4096), 0u);
    }
    RunPin(pin);
    AdvanceMs(50);
    const uint64_t position = pin->Position().PlayOffset;
    EXPECT_GT(position, 0u);
    PausePin(pin);
    EXPECT_EQ(pin->Position().PlayOffset, position);
    RunPin(pin);
    AdvanceMs(20);
    EXPECT_GE(pin->Position().PlayOffset, position);
    StopPin(pin);
    EXPECT_EQ(pin->Position().PlayOffset, 0u);
}

// The port revokes at DISPATCH_LEVEL: the mapping in hand is dropped and
// counted; the stream runs on with its position and makes no bus request.
TEST_F(BusOrderTest, RevokingDropsTheMappingInHandAndChangesNothingElse)
{
    sim::AudioPin* pin = Open(m_wave1, WAVE_PIN_CAPTURE, PcmFormat(2, 16, 44100));
    ASSERT_NE(pin, nullptr);
    PausePin(pin);
    ASSERT_NE(pin->Capture(4096), 0u);
    RunPin(pin);
    AdvanceMs(8); // one input period into the page
    const uint64_t position = pin->Position().PlayOffset;
    ASSERT_EQ(pin->MappingsHeld(), 1u);
    m_bus.ClearRequests();
    ULONG revoked = 0;
    KIRQL irql;
    KeRaiseIrql(DISPATCH_LEVEL, &irql);
    EXPECT_EQ(pin->MiniportStream()->RevokeMappings(PVOID(1), PVOID(~ULONG_PTR(0)), &revoked),
              STATUS_SUCCESS);
    KeLowerIrql(irql);
    EXPECT_EQ(revoked, 1u);
    EXPECT_TRUE(m_bus.Requests().empty());
    EXPECT_EQ(pin->Position().PlayOffset, position);
    EXPECT_TRUE(ChannelEnabled(DrvClientKind::MME, DRVDIR_INPUT, 0));
    EXPECT_EQ(m_bus.RegisteredCallbacks(), 1u);
    StopPin(pin);
}

TEST_F(StreamLifecycleTest, AStopWithAMappingInHandLeavesNoMappingHeld)
{
    sim::AudioPin* pin = Open(m_wave1, WAVE_PIN_RENDER, PcmFormat(2, 16, 44100));
    ASSERT_NE(pin, nullptr);
    const std::vector<uint8_t> bytes = ClientBytes(StereoRamp(44100, 16, 5), SampleLayout{2, 16});
    PausePin(pin);
    ASSERT_NE(pin->Render(bytes.data(), ULONG(bytes.size())), 0u);
    RunPin(pin);
    AdvanceMs(20);
    StopPin(pin);
    EXPECT_EQ(pin->MappingsHeld(), 0u);
    const std::vector<sim::AudioBuffer> done = pin->TakeCompleted();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_TRUE(done[0].cancelled);
}

TEST_F(StreamLifecycleTest, ASecondStreamOnAPinIsRefusedWhileTheFirstExists)
{
    sim::AudioPin* first = Open(m_wave1, WAVE_PIN_CAPTURE, PcmFormat(2, 16, 44100));
    ASSERT_NE(first, nullptr);
    sim::AudioPin* second = nullptr;
    EXPECT_FALSE(NT_SUCCESS(OpenPin(m_wave1, WAVE_PIN_CAPTURE, PcmFormat(2, 16, 44100), &second)));
    EXPECT_EQ(second, nullptr);
}

TEST_F(StreamLifecycleTest, AStreamMaySwitchTheRateWhileNoOtherClientPlays)
{
    ASSERT_EQ(DeviceRate(), 44100u);
    sim::AudioPin* pin = Open(m_wave1, WAVE_PIN_RENDER, PcmFormat(2, 16, 48000));
    ASSERT_NE(pin, nullptr);
    EXPECT_EQ(DeviceRate(), 48000u);
    RunPin(pin);
    EXPECT_TRUE(ChannelEnabled(DrvClientKind::MME, DRVDIR_OUTPUT, 0));
}

struct BlockerCase
{
    const char* name;
    DrvClientKind kind;
    uint32_t direction;
    bool blocksCapture;
};
Q57_PRINT_CASE_AS_NAME(BlockerCase)

const BlockerCase kBlockers[] = {
    {"AsioOutput", DrvClientKind::ASIO, DRVDIR_OUTPUT, true},
    {"AsioInput", DrvClientKind::ASIO, DRVDIR_INPUT, true},
    {"WindowsPlayback", DrvClientKind::MME, DRVDIR_OUTPUT, true},
    {"OtherWindowsPlayback", DrvClientKind::MMEDOLBY, DRVDIR_OUTPUT, true},
    {"WindowsCapture", DrvClientKind::MME, DRVDIR_INPUT, false},
};

class RateRuleTest : public StreamLifecycleTest, public testing::WithParamInterface<BlockerCase>
{
};

// Render needs the device to itself; capture only no ASIO channel and no
// Windows playback. Another rate is refused, the device's own is not.
TEST_P(RateRuleTest, AnotherClientDecidesWhetherTheRateMayChange)
{
    const BlockerCase& c = GetParam();
    // The other Windows capture stream runs on the second pair.
    const uint32_t channel = c.kind == DrvClientKind::MME && c.direction == DRVDIR_INPUT ? 2 : 0;
    Engine()->EnableChannel(c.kind, c.direction, channel, 1);
    sim::AudioPin* pin = nullptr;
    const NTSTATUS capture = OpenPin(m_wave1, WAVE_PIN_CAPTURE, PcmFormat(2, 16, 48000), &pin);
    EXPECT_EQ(capture, c.blocksCapture ? STATUS_UNSUCCESSFUL : STATUS_SUCCESS);
    EXPECT_EQ(DeviceRate(), c.blocksCapture ? 44100u : 48000u);
    CloseAll();
    m_wave1 = OpenFilter(L"BRISOVA_Wave1");
    sim::AudioPin* render = nullptr;
    EXPECT_EQ(OpenPin(m_wave1, WAVE_PIN_RENDER, PcmFormat(2, 16, 96000), &render),
              STATUS_UNSUCCESSFUL);
    EXPECT_EQ(OpenPin(m_wave1, WAVE_PIN_RENDER, PcmFormat(2, 16, DeviceRate()), &render),
              STATUS_SUCCESS);
    Engine()->EnableChannel(c.kind, c.direction, channel, 0);
}

INSTANTIATE_TEST_SUITE_P(Clients, RateRuleTest, testing::ValuesIn(kBlockers), sim::CaseName());

// The panel moved the rate while the stream was paused.
TEST_F(BusOrderTest, RunFailsCleanlyWhenTheDeviceLeftTheStreamsRate)
{
    sim::AudioPin* pin = Open(m_wave1, WAVE_PIN_RENDER, PcmFormat(2, 16, 44100));
    ASSERT_NE(pin, nullptr);
    PausePin(pin);
    SetDeviceRate(48000);
    m_bus.ClearRequests();
    EXPECT_FALSE(NT_SUCCESS(pin->Run()));
    EXPECT_FALSE(ChannelEnabled(DrvClientKind::MME, DRVDIR_OUTPUT, 0));
    EXPECT_EQ(m_bus.RegisteredCallbacks(), 0u);
    EXPECT_THAT(m_bus.Codes(), ElementsAre(BUSREQ_GET_SAMPLE_RATE));
}

TEST_F(BusOrderTest, RunFailsAndUnwindsWhenTheDeviceCannotStart)
{
    sim::AudioPin* pin = Open(m_wave1, WAVE_PIN_RENDER, PcmFormat(2, 16, 44100));
    ASSERT_NE(pin, nullptr);
    PausePin(pin);
    sim::RefuseUsbAlternate(1, 1);
    sim::RefuseUsbAlternate(2, 1);
    sim::RefuseUsbAlternate(1, 2);
    sim::RefuseUsbAlternate(2, 2);
    EXPECT_FALSE(NT_SUCCESS(pin->Run()));
    EXPECT_FALSE(ChannelEnabled(DrvClientKind::MME, DRVDIR_OUTPUT, 0));
    EXPECT_FALSE(ChannelEnabled(DrvClientKind::MME, DRVDIR_OUTPUT, 1));
    EXPECT_EQ(m_bus.RegisteredCallbacks(), 0u);
}

TEST_F(BusOrderTest, AFailedSetFormatOfTheBusFailsTheOpen)
{
    m_bus.Faults().failSetFormat = true;
    sim::AudioPin* pin = nullptr;
    EXPECT_EQ(OpenPin(m_wave1, WAVE_PIN_RENDER, PcmFormat(2, 16, 44100), &pin),
              STATUS_DEVICE_NOT_READY);
}

// The bus answers a format with success even when the device refused the
// rate: the stream asks the device's rate again and fails the open.
TEST_F(StreamLifecycleTest, ARateTheDeviceRefusesFailsTheOpen)
{
    sim::RefuseUsbSetSamplingFrequency(0x03);
    sim::RefuseUsbSetSamplingFrequency(0x82);
    sim::AudioPin* pin = nullptr;
    EXPECT_EQ(OpenPin(m_wave1, WAVE_PIN_RENDER, PcmFormat(2, 16, 48000), &pin),
              STATUS_UNSUCCESSFUL);
    EXPECT_EQ(DeviceRate(), 44100u);
}

// Outside STOP the ring stays attached: its layout may not change.
TEST_F(StreamLifecycleTest, SetFormatOutsideStopKeepsChannelsAndWidth)
{
    sim::AudioPin* pin = Open(m_wave1, WAVE_PIN_RENDER, PcmFormat(2, 16, 44100));
    ASSERT_NE(pin, nullptr);
    const WaveFormat same = PcmFormat(2, 16, 44100);
    const WaveFormat wider = PcmFormat(2, 24, 44100);
    RunPin(pin);
    EXPECT_EQ(pin->SetFormat(&same.header), STATUS_INVALID_DEVICE_REQUEST);
    PausePin(pin);
    EXPECT_EQ(pin->SetFormat(&wider.header), STATUS_INVALID_DEVICE_REQUEST);
    EXPECT_EQ(pin->SetFormat(&same.header), STATUS_SUCCESS);
    StopPin(pin);
    EXPECT_EQ(pin->SetFormat(&wider.header), STATUS_SUCCESS);
    // Every size follows the new width.
    EXPECT_EQ(pin->Framing().FrameSize, 256u * 2 * 3);
}

TEST_F(StreamLifecycleTest, PositionsBecomeTimeWithoutRoundingAway)
{
    struct
    {
        WaveFormat format;
        LONGLONG bytes;
    } cases[] = {
        {PcmFormat(2, 16, 48000), 192000},
        {PcmFormat(2, 24, 48000), 288000},
        {ExtensibleFormat(2, 32, 24, 96000), 768000},
    };
    for (auto& c : cases) {
        CloseAll();
        m_wave1 = OpenFilter(L"BRISOVA_Wave1");
        sim::AudioPin* pin = Open(m_wave1, WAVE_PIN_RENDER, c.format);
        ASSERT_NE(pin, nullptr);
        LONGLONG position = c.bytes;
        EXPECT_EQ(pin->MiniportStream()->NormalizePhysicalPosition(&position), STATUS_SUCCESS);
        EXPECT_EQ(position, 10000000);
    }
}

// D3 stops the device for every client; back in D0 a running stream plays on.
TEST_F(BusOrderTest, AReturnToD0RestartsTheStreamsStillInRun)
{
    sim::AudioPin* pin = Open(m_wave1, WAVE_PIN_RENDER, PcmFormat(2, 16, 44100));
    ASSERT_NE(pin, nullptr);
    RunPin(pin);
    m_bus.ClearRequests();
    EXPECT_EQ(SendDevicePower(PowerDeviceD3), STATUS_SUCCESS);
    EXPECT_EQ(SendDevicePower(PowerDeviceD3), STATUS_SUCCESS);
    uint32_t stops = 0;
    for (const BusRequest& request : m_bus.Requests()) {
        stops += request.code == BUSREQ_STOP && request.capture == BUS_STOP_ALL;
    }
    EXPECT_EQ(stops, 2u); // one from each wave miniport, once
    EXPECT_FALSE(Engine()->StreamObjectExists());
    EXPECT_EQ(SendDevicePower(PowerDeviceD0), STATUS_SUCCESS);
    EXPECT_TRUE(Engine()->StreamObjectExists());
    const std::vector<uint8_t> bytes = ClientBytes(StereoRamp(4410, 16, 9), SampleLayout{2, 16});
    ASSERT_NE(pin->Render(bytes.data(), ULONG(bytes.size())), 0u);
    AdvanceMs(50);
    EXPECT_GT(pin->Position().PlayOffset, 0u);
}

// A capture stream that comes back from PAUSE goes on filling the mapping
// it holds, which therefore completes.
TEST_F(StreamLifecycleTest, ACaptureRestartKeepsTheMappingInHand)
{
    sim::AudioPin* pin = Open(m_wave1, WAVE_PIN_CAPTURE, PcmFormat(2, 16, 44100));
    ASSERT_NE(pin, nullptr);
    PausePin(pin);
    ASSERT_NE(pin->Capture(4096), 0u);
    RunPin(pin);
    AdvanceMs(8);
    ASSERT_EQ(pin->MappingsHeld(), 1u);
    PausePin(pin);
    RunPin(pin);
    AdvanceMs(40);
    const std::vector<sim::AudioBuffer> done = pin->TakeCompleted();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_FALSE(done[0].cancelled);
    EXPECT_EQ(pin->MappingsHeld(), 0u);
}

// One page of 32-bit stereo is less than the refill threshold: the prefill
// takes mappings until the ring holds it.
TEST_F(StreamLifecycleTest, ThePrefillTakesMappingsUntilTheRingReachesItsThreshold)
{
    sim::AudioPin* pin = Open(m_wave1, WAVE_PIN_RENDER, ExtensibleFormat(2, 32, 24, 44100));
    ASSERT_NE(pin, nullptr);
    const std::vector<uint8_t> bytes = ClientBytes(StereoRamp(4096, 24, 6), SampleLayout{4, 24});
    PausePin(pin);
    ASSERT_NE(pin->Render(bytes.data(), ULONG(bytes.size())), 0u);
    ASSERT_EQ(pin->MappingsWaiting(), 8u);
    RunPin(pin);
    EXPECT_LE(pin->MappingsWaiting(), 6u);
}

// One BUSREQ_START enables channel 0 before channel 1, and an output period
// may fall in between: the engine must consume a stereo ring after its last
// enabled channel, or that period of channel 0 is heard twice. The window is
// held open here by disabling channel 1.
TEST_F(StreamLifecycleTest, ARenderRingWithOnlyItsFirstChannelEnabledIsConsumed)
{
    sim::AudioPin* pin = Open(m_wave1, WAVE_PIN_RENDER, PcmFormat(2, 16, 44100));
    ASSERT_NE(pin, nullptr);
    const std::vector<uint8_t> bytes = ClientBytes(StereoRamp(44100, 16, 4), SampleLayout{2, 16});
    PausePin(pin);
    ASSERT_NE(pin->Render(bytes.data(), ULONG(bytes.size())), 0u);
    RunPin(pin);
    AdvanceMs(20);
    Engine()->EnableChannel(DrvClientKind::MME, DRVDIR_OUTPUT, 1, 0);
    const uint64_t before = pin->Position().PlayOffset;
    AdvanceMs(20);
    EXPECT_GT(pin->Position().PlayOffset, before);
}

} // namespace
} // namespace wdmtest
