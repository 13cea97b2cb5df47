#pragma once
// What every unit of the audio driver shares: the PortCls and KS headers,
// the pool tag of its objects and its debug channel.

#include <stdint.h>

#include <portcls.h>
#include <stdunk.h>
#include <ksmedia.h>

// "PcCr": miniport and stream objects. Ring storage and capture buffers
// carry no tag of their own.
constexpr ULONG POOLTAG_MINIPORT = 0x72436350;

// The kernel debugger's channel for audio drivers.
#define WdmTrace(...) DbgPrintEx(DPFLTR_IHVAUDIO_ID, DPFLTR_ERROR_LEVEL, __VA_ARGS__)

// Samples of the rings are 4-byte elements; a ring holds this many.
constexpr uint32_t WAVE_RING_ELEMENTS = 16384;
constexpr uint32_t WAVE_RING_ELEMENT_BYTES = 4;

// Each subdevice is one stereo pair of the engine's channels.
constexpr uint32_t WAVE_PAIR_CHANNELS = 2;

// A COM object of the driver from the pool, handed out through its primary
// interface with one reference.
template <typename Object, typename Primary>
NTSTATUS CreatePoolObject(PUNKNOWN* unknown, PUNKNOWN outer, POOL_TYPE poolType)
{
    Object* object = new (poolType, POOLTAG_MINIPORT) Object(outer);
    if (object == nullptr) {
        *unknown = nullptr;
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    *unknown = PUNKNOWN(static_cast<Primary*>(object));
    (*unknown)->AddRef();
    return STATUS_SUCCESS;
}
