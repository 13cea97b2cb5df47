// Loads and stores of 32-bit values that another processor reads or writes
// at the same time, in the manner of the kernel's ReadAcquire and
// WriteRelease. The same header serves both builds: it needs nothing but
// <stdint.h> and the compiler, never the stand-in's or the DDK's headers.
//
// Acquire: what the other side wrote before its release is visible after
// this load. Release: what this side wrote before is visible to the other
// side's acquire of the value. NoFence: the access is whole, in no order.
#pragma once

#include <stdint.h>

inline uint32_t ReadAcquireU32(const volatile uint32_t* source)
{
    return __atomic_load_n(source, __ATOMIC_ACQUIRE);
}

inline uint32_t ReadNoFenceU32(const volatile uint32_t* source)
{
    return __atomic_load_n(source, __ATOMIC_RELAXED);
}

inline void WriteReleaseU32(volatile uint32_t* destination, uint32_t value)
{
    __atomic_store_n(destination, value, __ATOMIC_RELEASE);
}

inline void WriteNoFenceU32(volatile uint32_t* destination, uint32_t value)
{
    __atomic_store_n(destination, value, __ATOMIC_RELAXED);
}
