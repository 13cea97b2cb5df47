// The data-range intersection and the format checks, on their own and
// through the wave filter.

#include "WdmRig.h"

#include "USBwdm/FormatNegotiation.h"
#include "USBwdm/WaveMiniport.h"

#include <case_name.h>

#include <cstring>

namespace wdmtest {
namespace {

KSDATARANGE_AUDIO OwnRange()
{
    return ClientRange(16, 32, 44100, 96000, 4);
}

struct IntersectResult
{
    NTSTATUS status;
    KSDATAFORMAT header;
    WAVEFORMATEXTENSIBLE wave;
};

IntersectResult Intersect(uint32_t deviceRate, ULONG pin, const KSDATARANGE_AUDIO& client)
{
    KSDATARANGE_AUDIO own = OwnRange();
    WaveFormat result{};
    ULONG length = 0;
    const NTSTATUS status = IntersectPcm(deviceRate, pin, &client.DataRange, &own.DataRange,
                                         sizeof result, &result, &length);
    if (NT_SUCCESS(status)) {
        EXPECT_EQ(length, WAVE_INTERSECTION_BYTES);
    }
    return {status, result.header, result.wave};
}

TEST(IntersectPcmTest, AnswersAtTheDeviceRateInTheWidestContainerTheClientTakes)
{
    const KSDATARANGE_AUDIO client = ClientRange(16, 24, 44100, 48000);
    for (ULONG pin : {WAVE_PIN_RENDER, WAVE_PIN_CAPTURE}) {
        const IntersectResult r = Intersect(48000, pin, client);
        ASSERT_EQ(r.status, STATUS_SUCCESS);
        EXPECT_EQ(r.header.FormatSize, WAVE_INTERSECTION_BYTES);
        EXPECT_EQ(r.wave.Format.wFormatTag, WAVE_FORMAT_EXTENSIBLE);
        EXPECT_EQ(r.wave.Format.nChannels, 2);
        EXPECT_EQ(r.wave.Format.nSamplesPerSec, 48000u);
        EXPECT_EQ(r.wave.Format.wBitsPerSample, 32);
        EXPECT_EQ(r.wave.Samples.wValidBitsPerSample, 24);
        EXPECT_EQ(r.wave.Format.nBlockAlign, 8);
        EXPECT_EQ(r.wave.Format.nAvgBytesPerSec, 384000u);
        EXPECT_EQ(r.wave.Format.cbSize, 22);
        EXPECT_EQ(r.wave.dwChannelMask, ULONG(KSAUDIO_SPEAKER_STEREO));
        EXPECT_EQ(r.header.SampleSize, 8u);
    }
}

TEST(IntersectPcmTest, SixteenBitClientsGetPlainPcm)
{
    const IntersectResult r = Intersect(44100, WAVE_PIN_RENDER, ClientRange(16, 16, 44100, 48000));
    ASSERT_EQ(r.status, STATUS_SUCCESS);
    EXPECT_EQ(r.wave.Format.wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(r.wave.Format.wBitsPerSample, 16);
    EXPECT_EQ(r.wave.Format.cbSize, 22);
}

struct RangeCase
{
    const char* name;
    uint32_t deviceRate;
    ULONG pin;
    KSDATARANGE_AUDIO client;
    NTSTATUS expected;
};
Q57_PRINT_CASE_AS_NAME(RangeCase)

KSDATARANGE_AUDIO WithSize(KSDATARANGE_AUDIO range, ULONG size)
{
    range.DataRange.FormatSize = size;
    return range;
}

KSDATARANGE_AUDIO WithSubformat(KSDATARANGE_AUDIO range, const GUID& subformat)
{
    range.DataRange.SubFormat = subformat;
    return range;
}

const RangeCase kRanges[] = {
    {"CaptureOfTwentyFourBitsAtNinetySix", 96000, WAVE_PIN_CAPTURE,
     ClientRange(16, 24, 44100, 96000), STATUS_NO_MATCH},
    {"RenderOfTwentyFourBitsAtNinetySix", 96000, WAVE_PIN_RENDER, ClientRange(16, 24, 44100, 96000),
     STATUS_SUCCESS},
    {"ThirtyTwoBitMaximum", 48000, WAVE_PIN_RENDER, ClientRange(16, 32, 44100, 48000),
     STATUS_NO_MATCH},
    {"FourChannels", 48000, WAVE_PIN_RENDER, ClientRange(16, 24, 44100, 48000, 4), STATUS_NO_MATCH},
    {"OneChannel", 48000, WAVE_PIN_RENDER, ClientRange(16, 24, 44100, 48000, 1), STATUS_NO_MATCH},
    // The answer would be at a rate the client cannot take.
    {"DeviceRateAboveTheClientsRange", 96000, WAVE_PIN_RENDER, ClientRange(16, 24, 44100, 48000),
     STATUS_NO_MATCH},
    {"DeviceRateBelowTheClientsRange", 44100, WAVE_PIN_RENDER, ClientRange(16, 24, 48000, 96000),
     STATUS_NO_MATCH},
    {"BitsMaximumBelowMinimum", 48000, WAVE_PIN_RENDER, ClientRange(24, 16, 44100, 48000),
     STATUS_NO_MATCH},
    {"RangeShorterThanAnAudioRange", 48000, WAVE_PIN_RENDER,
     WithSize(ClientRange(16, 24, 44100, 48000), sizeof(KSDATARANGE)), STATUS_NO_MATCH},
    {"FloatSubformat", 48000, WAVE_PIN_RENDER,
     WithSubformat(ClientRange(16, 24, 44100, 48000), KSDATAFORMAT_SUBTYPE_IEEE_FLOAT),
     STATUS_NO_MATCH},
    {"DeviceWithoutAKnownRate", 0, WAVE_PIN_RENDER, ClientRange(16, 24, 0, 48000), STATUS_NO_MATCH},
};

class IntersectRangeTest : public testing::TestWithParam<RangeCase>
{
};

TEST_P(IntersectRangeTest, AnswersOrRefuses)
{
    const RangeCase& c = GetParam();
    const IntersectResult r = Intersect(c.deviceRate, c.pin, c.client);
    EXPECT_EQ(r.status, c.expected);
    if (NT_SUCCESS(r.status)) {
        WaveFormat format{r.header, r.wave};
        EXPECT_EQ(ValidateFormat(&format.header), STATUS_SUCCESS);
    }
}

INSTANTIATE_TEST_SUITE_P(Ranges, IntersectRangeTest, testing::ValuesIn(kRanges), sim::CaseName());

TEST(IntersectPcmTest, ALengthQueryGetsTheResultSizeAndAShortBufferNothing)
{
    KSDATARANGE_AUDIO client = ClientRange(16, 24, 44100, 48000);
    KSDATARANGE_AUDIO own = OwnRange();
    ULONG length = 0;
    EXPECT_EQ(IntersectPcm(48000, 0, &client.DataRange, &own.DataRange, 0, nullptr, &length),
              STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(length, WAVE_INTERSECTION_BYTES);
    WaveFormat result{};
    EXPECT_EQ(IntersectPcm(48000, 0, &client.DataRange, &own.DataRange, 100, &result, &length),
              STATUS_BUFFER_TOO_SMALL);
}

struct FormatCase
{
    const char* name;
    WaveFormat format;
    NTSTATUS expected;
};
Q57_PRINT_CASE_AS_NAME(FormatCase)

WaveFormat Edited(WaveFormat format, void (*edit)(WaveFormat&))
{
    edit(format);
    return format;
}

WaveFormat Spdif(uint16_t tag, DWORD rate)
{
    WaveFormat format = PcmFormat(2, 16, rate);
    format.header.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    format.header.SubFormat.Data1 = tag;
    format.wave.Format.wFormatTag = tag;
    return format;
}

const FormatCase kFormats[] = {
    {"Pcm24At48k", PcmFormat(2, 24, 48000), STATUS_SUCCESS},
    {"Pcm16At96k", PcmFormat(2, 16, 96000), STATUS_SUCCESS},
    {"Pcm32IsRefused", PcmFormat(2, 32, 48000), STATUS_INVALID_PARAMETER},
    {"Extensible32", ExtensibleFormat(2, 32, 24, 48000), STATUS_SUCCESS},
    {"PcmAt32k", PcmFormat(2, 16, 32000), STATUS_INVALID_PARAMETER},
    {"PcmWithoutChannels", PcmFormat(0, 16, 48000), STATUS_INVALID_PARAMETER},
    {"PcmMono", PcmFormat(1, 16, 48000), STATUS_INVALID_PARAMETER},
    {"ExtensibleThreeChannels", ExtensibleFormat(3, 16, 16, 48000), STATUS_INVALID_PARAMETER},
    {"ExtensibleFourChannels", ExtensibleFormat(4, 16, 16, 48000), STATUS_INVALID_PARAMETER},
    {"Ac3At48k", Spdif(WAVE_TAG_AC3_SPDIF, 48000), STATUS_SUCCESS},
    {"Ac3AtARateTheDeviceCannotTake", Spdif(WAVE_TAG_AC3_SPDIF, 50000), STATUS_INVALID_PARAMETER},
    {"WmaWithoutChannels",
     Edited(Spdif(WAVE_TAG_WMA_SPDIF, 48000), [](WaveFormat& f) { f.wave.Format.nChannels = 0; }),
     STATUS_INVALID_PARAMETER},
    {"DtsIsRefused", Spdif(0x0008, 48000), STATUS_INVALID_PARAMETER},
    {"BitsNotAMultipleOfEight",
     Edited(PcmFormat(2, 24, 48000),
            [](WaveFormat& f) {
                f.wave.Format.wBitsPerSample = 20;
                f.wave.Format.nBlockAlign = 5;
                f.wave.Format.nAvgBytesPerSec = 5 * 48000;
            }),
     STATUS_INVALID_PARAMETER},
    {"BlockAlignAgainstChannelsAndBits",
     Edited(PcmFormat(2, 16, 48000), [](WaveFormat& f) { f.wave.Format.nBlockAlign = 2; }),
     STATUS_INVALID_PARAMETER},
    {"ByteRateAgainstTheRate",
     Edited(PcmFormat(2, 16, 48000), [](WaveFormat& f) { f.wave.Format.nAvgBytesPerSec = 1; }),
     STATUS_INVALID_PARAMETER},
    {"ExtensibleWithoutItsExtraBytes",
     Edited(ExtensibleFormat(2, 32, 24, 48000), [](WaveFormat& f) { f.wave.Format.cbSize = 0; }),
     STATUS_INVALID_PARAMETER},
    {"ExtensibleCutShort",
     Edited(
         ExtensibleFormat(2, 32, 24, 48000),
         [](WaveFormat& f) { f.header.FormatSize = sizeof(KSDATAFORMAT) + sizeof(WAVEFORMATEX); }),
     STATUS_INVALID_PARAMETER},
    {"FormatCutShort",
     Edited(PcmFormat(2, 16, 48000),
            [](WaveFormat& f) { f.header.FormatSize = sizeof(KSDATAFORMAT) + 8; }),
     STATUS_INVALID_PARAMETER},
    {"NotAudio",
     Edited(PcmFormat(2, 16, 48000),
            [](WaveFormat& f) { f.header.MajorFormat = KSDATAFORMAT_SUBTYPE_ANALOG; }),
     STATUS_INVALID_PARAMETER},
    {"ExtensibleOfFloat",
     Edited(ExtensibleFormat(2, 32, 32, 48000),
            [](WaveFormat& f) { f.wave.SubFormat = KSDATAFORMAT_SUBTYPE_IEEE_FLOAT; }),
     STATUS_INVALID_PARAMETER},
};

class ValidateFormatTest : public testing::TestWithParam<FormatCase>
{
};

TEST_P(ValidateFormatTest, AcceptsOrRefuses)
{
    EXPECT_EQ(ValidateFormat(&GetParam().format.header), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Formats, ValidateFormatTest, testing::ValuesIn(kFormats), sim::CaseName());

class FilterIntersectionTest : public WdmAudioTest
{
};

// Through the port: the result opens the pin, and a refused format does not.
TEST_F(FilterIntersectionTest, TheIntersectionOpensThePinAndARefusedFormatDoesNot)
{
    ASSERT_EQ(StartAdapter(), STATUS_SUCCESS);
    sim::AudioFilter* filter = OpenFilter(L"BRISOVA_Wave1");
    ASSERT_NE(filter, nullptr);
    KSDATARANGE_AUDIO range = ClientRange(16, 24, 44100, 48000);
    std::vector<uint8_t> format;
    ASSERT_EQ(filter->Intersect(WAVE_PIN_RENDER, {&range.DataRange}, &format), STATUS_SUCCESS);
    ASSERT_EQ(format.size(), WAVE_INTERSECTION_BYTES);
    sim::AudioPin* pin = nullptr;
    WaveFormat answer{};
    std::memcpy(&answer, format.data(), sizeof answer);
    EXPECT_EQ(answer.wave.Format.nSamplesPerSec, 44100u);
    EXPECT_EQ(OpenPin(filter, WAVE_PIN_RENDER, answer, &pin), STATUS_SUCCESS);
    sim::AudioPin* mono = nullptr;
    EXPECT_FALSE(NT_SUCCESS(OpenPin(filter, WAVE_PIN_CAPTURE, PcmFormat(1, 16, 44100), &mono)));
}

} // namespace
} // namespace wdmtest
