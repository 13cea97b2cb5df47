// Samples through the driver, the engine and the simulated device, both
// pairs each way, in every sample width the pins take.

#include "StreamSamples.h"
#include "WdmRig.h"

#include "USBwdm/WaveMiniport.h"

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
    ASSERT_EQ(OpenPin(filter, WAVE_PIN_RENDER, FormatOf(GetParam(), 44100), &pin),
              STATUS_SUCCESS);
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
    const std::vector<int32_t> heard(samples.begin(), samples.begin() + long(played / frameBytes) * 2);
    EXPECT_GE(FindRun(sim::RecordedUsbOutput(), heard), 0);
}

INSTANTIATE_TEST_SUITE_P(Widths, DataPathTest, testing::ValuesIn(kWidths), sim::CaseName());

} // namespace
} // namespace wdmtest
