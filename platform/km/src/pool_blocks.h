// What the pool tells the memory manager about its blocks (pool.cpp).
#pragma once

#include <wdm.h>

namespace km {

struct PoolBlock
{
    void* address;
    SIZE_T size;
    bool paged;
    // Non-zero: the block has pages of its own, this many bytes of a shared
    // mapping from `address`, which a user-mode view may alias.
    SIZE_T mappedBytes;
};

// The live block that holds `address`; false when none does.
bool FindPoolBlock(const void* address, PoolBlock* block);

} // namespace km
