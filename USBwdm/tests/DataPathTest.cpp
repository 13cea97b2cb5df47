// Samples through the driver, the engine and the simulated device, both
// pairs each way, in every sample width the pins take.

#include "StreamSamples.h"
#include "WdmRig.h"

#include "USBwdm/WaveMiniport.h"

#include "USBdrv/engine/EngineLayout.h"

#include <sim/usb_device.h>

#include <case_name.h>

namespace wdmtest {
namespace {

struct WidthCase
{
    const char* name;
    SampleLayout layout;
    bool extensible;
};
Q57_PRINT_CASE_AS_NAME(WidthCase)

WaveFormat FormatOf(const WidthCase& width, DWORD rate)
{
    const WORD bits = WORD(width.layout.containerBytes * 8);
    return width.extensible ? ExtensibleFormat(2, bits, WORD(width.layout.validBits), rate)
                            : PcmFormat(2, bits, rate);
}

const WidthCase kWidths[] = {
    {"Pcm16", {2, 16}, false},
    {"Pcm24Packed", {3, 24}, false},
    {"Extensible24In32", {4, 24}, true},
    {"Extensible16", {2, 16}, true},
};

// One output transfer at 96 kHz with its extra frame.
constexpr uint64_t kLongestPeriodFrames = 289;

class DataPathTest : public WdmAudioTest, public testing::WithParamInterface<WidthCase>
{
protected:
    void SetUp() override
    {
        WdmAudioTest::SetUp();
        ASSERT_EQ(StartAdapter(), STATUS_SUCCESS);
    }
};

// Device channels 1 and 2: what the client plays arrives at the device.
TEST_P(DataPathTest, RenderOnTheFirstPairReachesTheDeviceUnchanged)
{
    sim::AudioFilter* filter = OpenFilter(L"BRISOVA_Wave1");
    ASSERT_NE(filter, nullptr);
    sim::AudioPin* pin = nullptr;
    ASSERT_EQ(OpenPin(filter, WAVE_PIN_RENDER, FormatOf(GetParam(), 44100), &pin), STATUS_SUCCESS);
    const std::vector<int32_t> samples = StereoRamp(2000, GetParam().layout.validBits, 7);
    const std::vector<uint8_t> bytes = ClientBytes(samples, GetParam().layout);
    sim::ClearRecordedUsbOutput();
    ASSERT_EQ(pin->Pause(), STATUS_SUCCESS);
    ASSERT_NE(pin->Render(bytes.data(), ULONG(bytes.size())), 0u);
    ASSERT_EQ(pin->Run(), STATUS_SUCCESS);
    AdvanceMs(200);
    // The engine takes whole periods: the rest of the last one stays in the ring.
    const uint64_t played = pin->Position().PlayOffset;
    const uint64_t frameBytes = 2 * GetParam().layout.containerBytes;
    EXPECT_GT(played, bytes.size() - kLongestPeriodFrames * frameBytes);
    EXPECT_LE(played, bytes.size());
    const std::vector<int32_t> heard(samples.begin(),
                                     samples.begin() + long(played / frameBytes) * 2);
    EXPECT_GE(FindRun(sim::RecordedUsbOutput(), heard), 0);
}

// Device inputs 1 and 2: what the device hears arrives in the client's
// buffers; a frame that a page boundary splits is carried across.
TEST_P(DataPathTest, CaptureOnTheFirstPairDeliversTheDeviceInputUnchanged)
{
    sim::AudioFilter* filter = OpenFilter(L"BRISOVA_Wave1");
    ASSERT_NE(filter, nullptr);
    sim::AudioPin* pin = nullptr;
    ASSERT_EQ(OpenPin(filter, WAVE_PIN_CAPTURE, FormatOf(GetParam(), 44100), &pin), STATUS_SUCCESS);
    // The device captures 24 bits at 44.1 kHz.
    const uint32_t bits = GetParam().layout.validBits < 24 ? GetParam().layout.validBits : 24;
    const std::vector<int32_t> samples = StereoRamp(3000, bits, 11);
    const ULONG bufferBytes = 4 * 4096;
    ASSERT_EQ(pin->Pause(), STATUS_SUCCESS);
    for (int i = 0; i < 6; ++i) {
        ASSERT_NE(pin->Capture(bufferBytes), 0u);
    }
    ASSERT_EQ(pin->Run(), STATUS_SUCCESS);
    sim::FeedUsbInputFrames(samples);
    AdvanceMs(300);
    std::vector<uint8_t> captured;
    for (const sim::AudioBuffer& buffer : pin->TakeCompleted()) {
        captured.insert(captured.end(), buffer.data.begin(), buffer.data.end());
    }
    ASSERT_GE(captured.size(), 3u * bufferBytes);
    EXPECT_GE(FindRun(SamplesOf(captured, GetParam().layout), samples), 0);
}

// Virtual channels 3 and 4: played on the second pair, heard on the device
// through the mix of channels 3 and 4 into 1 and 2, and recorded back on the
// second pair through two patch cables (outputs 3 and 4 to inputs 3 and 4).
TEST_P(DataPathTest, TheSecondPairPlaysAndRecordsTheVirtualChannels)
{
    CUsbCommon* engine = Engine();
    engine->m_settings.mixCh34ToCh12 = 1;
    for (uint32_t jack = 2; jack < 4; ++jack) {
        PatchLink& link = engine->m_settings.links[LinkIndex(DrvClientKind::MME, jack)];
        link.connected = 1;
        link.targetPort = int32_t(KindIndex(DrvClientKind::MME));
        link.targetJack = int32_t(jack);
        link.linkCount = 1;
    }
    CUsbCommon::UpdateInputSources(&engine->m_settings);

    sim::AudioFilter* filter = OpenFilter(L"BRISOVA_Wave2");
    ASSERT_NE(filter, nullptr);
    sim::AudioPin* render = nullptr;
    sim::AudioPin* capture = nullptr;
    ASSERT_EQ(OpenPin(filter, WAVE_PIN_RENDER, FormatOf(GetParam(), 44100), &render),
              STATUS_SUCCESS);
    ASSERT_EQ(OpenPin(filter, WAVE_PIN_CAPTURE, FormatOf(GetParam(), 44100), &capture),
              STATUS_SUCCESS);
    const uint32_t bits = GetParam().layout.validBits < 24 ? GetParam().layout.validBits : 24;
    const std::vector<int32_t> samples = StereoRamp(2000, bits, 23);
    const std::vector<uint8_t> bytes = ClientBytes(samples, GetParam().layout);
    ASSERT_EQ(capture->Pause(), STATUS_SUCCESS);
    for (int i = 0; i < 6; ++i) {
        ASSERT_NE(capture->Capture(4 * 4096), 0u);
    }
    ASSERT_EQ(capture->Run(), STATUS_SUCCESS);
    sim::ClearRecordedUsbOutput();
    ASSERT_EQ(render->Pause(), STATUS_SUCCESS);
    ASSERT_NE(render->Render(bytes.data(), ULONG(bytes.size())), 0u);
    ASSERT_EQ(render->Run(), STATUS_SUCCESS);
    AdvanceMs(300);

    const uint64_t frameBytes = 2 * GetParam().layout.containerBytes;
    const long heardSamples = long(render->Position().PlayOffset / frameBytes) * 2;
    ASSERT_GT(heardSamples, 0);
    const std::vector<int32_t> heard(samples.begin(), samples.begin() + heardSamples);
    EXPECT_GE(FindRun(sim::RecordedUsbOutput(), heard), 0);
    std::vector<uint8_t> captured;
    for (const sim::AudioBuffer& buffer : capture->TakeCompleted()) {
        captured.insert(captured.end(), buffer.data.begin(), buffer.data.end());
    }
    // An input period takes what the routing holds so far and is silent for
    // the rest; the ramp has no zero sample, so the silence drops out.
    std::vector<int32_t> routed;
    for (int32_t sample : SamplesOf(captured, GetParam().layout)) {
        if (sample != 0) {
            routed.push_back(sample);
        }
    }
    EXPECT_EQ(FindRun(routed, heard), 0);
}

INSTANTIATE_TEST_SUITE_P(Widths, DataPathTest, testing::ValuesIn(kWidths), sim::CaseName());

} // namespace
} // namespace wdmtest
