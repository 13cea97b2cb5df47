#pragma once
// Pool tags of the USB device driver. A tag reads as its four characters in
// a pool dump, so the first character is the lowest byte.

#include <stdint.h>

constexpr uint32_t MakePoolTag(char a, char b, char c, char d)
{
    return static_cast<uint32_t>(static_cast<uint8_t>(a)) |
           static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24;
}

// Engine buffers: rings, their storage, the silence buffer.
constexpr uint32_t POOLTAG_ENGINE = MakePoolTag('Q', 'o', 'v', '5');

// Shared user buffers of the ASIO host and their records.
constexpr uint32_t POOLTAG_SHARED_BUFFER = MakePoolTag('Q', 'o', 'v', '2');
// The status block's page and the record of its mappings.
constexpr uint32_t POOLTAG_STATUS_BLOCK = MakePoolTag('Q', 'o', 'v', '3');
constexpr uint32_t POOLTAG_USB_COMMON = MakePoolTag('Q', 'o', 'v', '6');
constexpr uint32_t POOLTAG_DRV_DEVICE = MakePoolTag('Q', 'o', 'v', '9');
// PnP answers: ID strings and relations lists, power contexts.
constexpr uint32_t POOLTAG_PNP = MakePoolTag('Q', 'o', 'v', '1');
// The emulated DMA adapter's common buffers and map-register blocks.
constexpr uint32_t POOLTAG_DMA_COMMON = MakePoolTag('Q', 'o', 'v', '4');
constexpr uint32_t POOLTAG_DMA_MAP = MakePoolTag('Q', 'o', 'v', '7');
