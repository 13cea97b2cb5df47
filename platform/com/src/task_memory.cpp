// The task allocator: memory that crosses between COM objects and callers.
#include <objbase.h>

#include <cstdlib>

LPVOID WINAPI CoTaskMemAlloc(SIZE_T cb)
{
    // A zero-length item still gets a pointer of its own.
    return std::malloc(cb != 0 ? cb : 1);
}

void WINAPI CoTaskMemFree(LPVOID pv)
{
    std::free(pv);
}
