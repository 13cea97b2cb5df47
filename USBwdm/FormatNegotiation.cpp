/*
 * Decides which audio formats the driver accepts and builds the one it offers. IntersectPcm
 * answers a client's range with a single format at the device's current rate, once
 * CheckClientRange has passed the range. ValidateFormat judges a finished format: GetWaveFormat
 * finds the wave header inside it, SubformatTag reduces its GUID to a tag, and the tag picks the
 * PCM, extensible or S/PDIF rules. The functions keep no state, and the one rate table limits
 * ranges and formats alike.
 */
#include "USBwdm/FormatNegotiation.h"

#include "USBwdm/WaveMiniport.h"

namespace {

// The driver's own copy of the device's rate table.
const uint32_t g_SampleRates[] = {44100, 48000, 96000};

constexpr uint32_t WAVE_MAX_RANGE_CHANNELS = 4;
constexpr uint32_t WAVE_CAPTURE_WIDE_RATE = 96000;
constexpr uint32_t WAVE_CAPTURE_WIDE_BITS = 16;
constexpr ULONG WAVE_SPDIF_MIN_BITS = 16;
constexpr ULONG WAVE_SPDIF_MAX_BITS = 24;

// Bytes of a DirectSound buffer description before its WAVEFORMATEX.
constexpr ULONG DSOUND_DESCRIPTION_HEAD = 2 * sizeof(ULONG);

constexpr uint16_t WAVE_EXTENSIBLE_EXTRA = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);

bool IsPcmRange(const KSDATARANGE* range)
{
    // The size test comes first because callers go on to cast the range to KSDATARANGE_AUDIO and
    // read the fields behind the plain header.
    return range->FormatSize >= sizeof(KSDATARANGE_AUDIO) &&
           IsEqualGUID(range->MajorFormat, KSDATAFORMAT_TYPE_AUDIO) &&
           IsEqualGUID(range->SubFormat, KSDATAFORMAT_SUBTYPE_PCM) &&
           IsEqualGUID(range->Specifier, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX);
}

// Block alignment, byte rate and container width agree with each other.
bool LayoutConsistent(const WAVEFORMATEX* wave)
{
    if (wave->wBitsPerSample == 0 || wave->wBitsPerSample % 8 != 0) {
        return false;
    }
    // Two channels of 24 bits at 48000 Hz need a block of 2 * 3 = 6 bytes and 288000 bytes per
    // second; other figures fail.
    const ULONG block = ULONG(wave->nChannels) * (wave->wBitsPerSample / 8);
    return wave->nBlockAlign == block && wave->nAvgBytesPerSec == block * wave->nSamplesPerSec;
}

ULONG SmallerOf(ULONG a, ULONG b)
{
    return a < b ? a : b;
}

} // namespace

uint32_t LookupSampleRate(uint32_t rate)
{
    for (uint32_t known : g_SampleRates) {
        if (known == rate) {
            return rate;
        }
    }
    // Zero can stand for an unknown rate because the table holds no zero.
    return 0;
}

NTSTATUS CheckClientRange(const KSDATARANGE* clientRange)
{
    if (!IsPcmRange(clientRange)) {
        return STATUS_INVALID_PARAMETER;
    }
    const KSDATARANGE_AUDIO* audio = reinterpret_cast<const KSDATARANGE_AUDIO*>(clientRange);
    // Both ends must lie within 16 to 31 bits: a range of 16 to 24 passes, one of 16 to 32 fails.
    const bool bits = audio->MinimumBitsPerSample != 32 && audio->MinimumBitsPerSample >= 16 &&
                      audio->MaximumBitsPerSample != 32 && audio->MaximumBitsPerSample <= 32 &&
                      audio->MaximumBitsPerSample >= audio->MinimumBitsPerSample;
    const bool channels = audio->MaximumChannels == WAVE_PAIR_CHANNELS;
    // Only the upper end is looked up, so 44100 to 192000 is refused although it contains known
    // rates. A zero maximum passes here, but IntersectPcm then refuses it because the current rate
    // lies above it.
    const bool rate =
        audio->MaximumSampleFrequency == 0 || LookupSampleRate(audio->MaximumSampleFrequency) != 0;
    return bits && channels && rate ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
}

NTSTATUS IntersectPcm(uint32_t currentRate, ULONG pin, const KSDATARANGE* clientRange,
                      const KSDATARANGE* ownRange, ULONG outputLength, PVOID result,
                      PULONG resultLength)
{
    // A zero length is a question for the size: it is answered before the ranges are looked at.
    if (outputLength == 0) {
        *resultLength = WAVE_INTERSECTION_BYTES;
        return STATUS_BUFFER_OVERFLOW;
    }
    if (outputLength < WAVE_INTERSECTION_BYTES || result == nullptr) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    if (!IsPcmRange(clientRange) || !IsPcmRange(ownRange)) {
        return STATUS_NO_MATCH;
    }
    const KSDATARANGE_AUDIO* client = reinterpret_cast<const KSDATARANGE_AUDIO*>(clientRange);
    const KSDATARANGE_AUDIO* own = reinterpret_cast<const KSDATARANGE_AUDIO*>(ownRange);
    // One end of each range is enough to refuse: a capture client asking for 44100 to 96000 Hz and
    // 16 to 24 bits gets no match even while the device runs at 48000.
    if (pin == WAVE_PIN_CAPTURE &&
        (client->MaximumSampleFrequency == WAVE_CAPTURE_WIDE_RATE ||
         client->MinimumSampleFrequency == WAVE_CAPTURE_WIDE_RATE) &&
        (client->MaximumBitsPerSample > WAVE_CAPTURE_WIDE_BITS ||
         client->MinimumBitsPerSample > WAVE_CAPTURE_WIDE_BITS)) {
        return STATUS_NO_MATCH;
    }
    if (!NT_SUCCESS(CheckClientRange(clientRange))) {
        return STATUS_NO_MATCH;
    }
    // The answer is at the device's rate; a client that cannot take it gets none.
    if (LookupSampleRate(currentRate) == 0 || currentRate < client->MinimumSampleFrequency ||
        currentRate > client->MaximumSampleFrequency) {
        return STATUS_NO_MATCH;
    }

    const ULONG validBits = SmallerOf(client->MaximumBitsPerSample, own->MaximumBitsPerSample);
    ULONG channels = SmallerOf(client->MaximumChannels, own->MaximumChannels);
    // CheckClientRange has fixed the client's maximum, so the count differs from
    // WAVE_PAIR_CHANNELS only when ownRange offers fewer. The capture pin overrides that; other
    // pins end in no match.
    if (channels > WAVE_MAX_RANGE_CHANNELS || pin == WAVE_PIN_CAPTURE) {
        channels = WAVE_PAIR_CHANNELS;
    }
    if (channels != WAVE_PAIR_CHANNELS) {
        return STATUS_NO_MATCH;
    }

    KSDATAFORMAT* format = static_cast<KSDATAFORMAT*>(result);
    WAVEFORMATEXTENSIBLE* wave = reinterpret_cast<WAVEFORMATEXTENSIBLE*>(format + 1);
    // With two channels at 48000 Hz, 24 valid bits go into a 32-bit container: extensible tag,
    // block of 8 bytes, 384000 bytes per second. 16 valid bits stay plain PCM with a block of 4.
    const WORD bits = WORD(validBits <= 16 ? validBits : 32);

    *format = *ownRange;
    // The copy brought along the size of ownRange, so it is replaced by the size of the answer.
    format->FormatSize = WAVE_INTERSECTION_BYTES;
    format->MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
    format->SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    format->Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;

    wave->Format.wFormatTag = bits <= 16 ? WAVE_FORMAT_PCM : WAVE_FORMAT_EXTENSIBLE;
    wave->Format.nChannels = WORD(channels);
    wave->Format.nSamplesPerSec = currentRate;
    wave->Format.wBitsPerSample = bits;
    wave->Format.nBlockAlign = WORD(bits / 8 * channels);
    wave->Format.nAvgBytesPerSec = wave->Format.nBlockAlign * currentRate;
    // The extensible tail is filled in for plain PCM too, so the answer has one length in both
    // cases.
    wave->Format.cbSize = WAVE_EXTENSIBLE_EXTRA;
    wave->Samples.wValidBitsPerSample = WORD(validBits);
    wave->dwChannelMask = KSAUDIO_SPEAKER_STEREO;
    wave->SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    format->SampleSize = wave->Format.nBlockAlign;

    *resultLength = WAVE_INTERSECTION_BYTES;
    return STATUS_SUCCESS;
}

const WAVEFORMATEX* GetWaveFormat(const KSDATAFORMAT* format)
{
    if (format == nullptr || format->FormatSize < sizeof(KSDATAFORMAT) ||
        !IsEqualGUID(format->MajorFormat, KSDATAFORMAT_TYPE_AUDIO)) {
        return nullptr;
    }
    ULONG offset = sizeof(KSDATAFORMAT);
    if (IsEqualGUID(format->Specifier, KSDATAFORMAT_SPECIFIER_DSOUND)) {
        // Two ULONGs stand before the wave header here, so it starts at byte 64 + 8 = 72 and not
        // at 64.
        offset += DSOUND_DESCRIPTION_HEAD;
    } else if (!IsEqualGUID(format->Specifier, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX)) {
        return nullptr;
    }
    if (format->FormatSize < offset + sizeof(WAVEFORMATEX)) {
        return nullptr;
    }
    const WAVEFORMATEX* wave =
        reinterpret_cast<const WAVEFORMATEX*>(reinterpret_cast<const uint8_t*>(format) + offset);
    // The test above keeps this subtraction from wrapping. A format of 104 bytes with the header
    // at 64 has 22 bytes behind it, so a cbSize of 22 passes and 23 gives null.
    if (format->FormatSize - offset - sizeof(WAVEFORMATEX) < wave->cbSize) {
        return nullptr;
    }
    return wave;
}

bool SubformatTag(const GUID& subformat, uint16_t* tag)
{
    // {tttt0000-0000-0010-8000-00AA00389B71}
    static const uint8_t family[8] = {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    // Only the low 16 bits of Data1 may vary within this GUID family: 00000001 with the fixed rest
    // gives tag 1. On a mismatch *tag is not written.
    if ((subformat.Data1 & 0xFFFF0000u) != 0 || subformat.Data2 != 0 || subformat.Data3 != 0x0010 ||
        RtlCompareMemory(subformat.Data4, family, 8) != 8) {
        return false;
    }
    *tag = uint16_t(subformat.Data1);
    return true;
}

NTSTATUS ValidatePcmFormat(const WAVEFORMATEX* wave)
{
    // LayoutConsistent asks for whole bytes, so of 16 to 31 bits only 16 and 24 remain.
    const bool valid = wave->wBitsPerSample != 32 && wave->nChannels == WAVE_PAIR_CHANNELS &&
                       LookupSampleRate(wave->nSamplesPerSec) != 0 && wave->wBitsPerSample >= 16 &&
                       wave->wBitsPerSample <= 31 && LayoutConsistent(wave);
    return valid ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
}

NTSTATUS ValidateExtensibleFormat(const WAVEFORMATEX* wave, ULONG available)
{
    // cbSize is what the header claims and available is what the format really holds from the
    // header on. Both must cover the extensible part before its SubFormat is read.
    if (wave->cbSize < WAVE_EXTENSIBLE_EXTRA || available < sizeof(WAVEFORMATEXTENSIBLE)) {
        return STATUS_INVALID_PARAMETER;
    }
    const WAVEFORMATEXTENSIBLE* extensible = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(wave);
    // Unlike plain PCM this takes 32 bits, which lets through the 32-bit container IntersectPcm
    // offers for more than 16 valid bits.
    const bool valid = IsEqualGUID(extensible->SubFormat, KSDATAFORMAT_SUBTYPE_PCM) &&
                       wave->nChannels == WAVE_PAIR_CHANNELS &&
                       LookupSampleRate(wave->nSamplesPerSec) != 0 && wave->wBitsPerSample >= 16 &&
                       wave->wBitsPerSample <= 32 && LayoutConsistent(wave);
    return valid ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
}

NTSTATUS ValidateFormat(const KSDATAFORMAT* format)
{
    const WAVEFORMATEX* wave = GetWaveFormat(format);
    uint16_t tag = 0;
    if (wave == nullptr || !SubformatTag(format->SubFormat, &tag)) {
        return STATUS_INVALID_PARAMETER;
    }
    const ULONG available = format->FormatSize - ULONG(reinterpret_cast<const uint8_t*>(wave) -
                                                       reinterpret_cast<const uint8_t*>(format));
    switch (tag) {
    case WAVE_TAG_PCM:
        // The PCM GUID can come with either kind of header, so the header's own tag chooses the
        // rules.
        if (wave->wFormatTag == WAVE_FORMAT_PCM) {
            return ValidatePcmFormat(wave);
        }
        if (wave->wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
            return ValidateExtensibleFormat(wave, available);
        }
        return STATUS_INVALID_PARAMETER;
    case WAVE_TAG_AC3_SPDIF:
    case WAVE_TAG_WMA_SPDIF: {
        // Together with the whole-byte rule this leaves 16 and 24 bits.
        const bool valid = wave->nChannels == WAVE_PAIR_CHANNELS &&
                           wave->wBitsPerSample >= WAVE_SPDIF_MIN_BITS &&
                           wave->wBitsPerSample <= WAVE_SPDIF_MAX_BITS &&
                           LookupSampleRate(wave->nSamplesPerSec) != 0 && LayoutConsistent(wave);
        return valid ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
    }
    case WAVE_TAG_EXTENSIBLE: return ValidateExtensibleFormat(wave, available);
    default: return STATUS_INVALID_PARAMETER;
    }
}
