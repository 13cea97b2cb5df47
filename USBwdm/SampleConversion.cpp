/*
 * Converts runs of packed little-endian samples to left-justified 32-bit elements and back; the
 * way back drops the low bytes that a narrower sample has no room for.
 */
#include "USBwdm/SampleConversion.h"

void PackSamples(const uint8_t* source, int32_t* destination, uint32_t bytes, uint32_t sampleBytes)
{
    const uint32_t count = bytes / sampleBytes;
    for (uint32_t i = 0; i < count; ++i, source += sampleBytes) {
        uint32_t element = 0;
        // The sample's bytes, little-endian, fill the top of the element.
        for (uint32_t b = 0; b < sampleBytes; ++b) {
            // With 3-byte samples the shifts are 8, 16 and 24, so the bytes 56 34 12 become
            // 0x12345600.
            element |= uint32_t(source[b]) << (8 * (4 - sampleBytes + b));
        }
        destination[i] = int32_t(element);
    }
}

void UnpackSamples(const int32_t* source, uint8_t* destination, uint32_t count,
                   uint32_t sampleBytes)
{
    for (uint32_t i = 0; i < count; ++i, destination += sampleBytes) {
        const uint32_t element = uint32_t(source[i]);
        for (uint32_t b = 0; b < sampleBytes; ++b) {
            destination[b] = uint8_t(element >> (8 * (4 - sampleBytes + b)));
        }
    }
}
