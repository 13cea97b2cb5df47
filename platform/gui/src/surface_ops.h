// The window-surface table the GDI side installed, if any.
#pragma once

#include <gui/window_surface.h>

namespace gui {

const WindowSurfaceOps* SurfaceOps();

} // namespace gui
