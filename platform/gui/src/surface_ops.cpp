// Holds the GDI side's window-surface table.
#include "surface_ops.h"

#include <atomic>

namespace gui {
namespace {

std::atomic<const WindowSurfaceOps*> g_ops{nullptr};

} // namespace

const WindowSurfaceOps* SetWindowSurfaceOps(const WindowSurfaceOps* ops)
{
    return g_ops.exchange(ops, std::memory_order_acq_rel);
}

const WindowSurfaceOps* SurfaceOps()
{
    return g_ops.load(std::memory_order_acquire);
}

} // namespace gui
