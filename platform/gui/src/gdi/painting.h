// One drawing call's view of its DC: the DC, where it draws now, and the
// pixel-level target for raster operations. Taken under the GDI lock.
#pragma once

#include "gdi/gdi_state.h"
#include "gdi/raster.h"

#include <optional>

namespace gdi {

struct Painting
{
    DcObject* dc;
    DrawTarget target;

    BlitTarget Blit() const
    {
        return {target.surface, &target.clip, ToPixel(dc->textColor), ToPixel(dc->backColor)};
    }
    // A box in DC coordinates, on the surface.
    Box OnSurface(const Box& box) const { return Offset(box, target.originX, target.originY); }
    bool Visible(int x, int y) const
    {
        const int sx = x + target.originX;
        const int sy = y + target.originY;
        for (const Box& box : target.clip) {
            if (box.Contains(sx, sy)) {
                return true;
            }
        }
        return false;
    }
};

inline std::optional<Painting> BeginPainting(GdiState& state, HDC hdc)
{
    DcObject* dc = state.FindAs<DcObject>(hdc);
    if (!dc) {
        return std::nullopt;
    }
    std::optional<DrawTarget> target = state.TargetOf(hdc);
    if (!target) {
        return std::nullopt;
    }
    return Painting{dc, std::move(*target)};
}

} // namespace gdi
