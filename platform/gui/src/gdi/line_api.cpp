// Lines, curves and shapes drawn with the DC's pen and brush.
#include "gdi/painting.h"

#include <cmath>
#include <vector>

using gdi::Lock;
using gdi::Painting;
using gdi::State;

namespace {

// A resolved copy of the DC's pen; the colour is converted once, so drawing each pixel needs no
// handle lookup.
struct Pen
{
    bool null;
    int width;
    gdi::Pixel color;
};

Pen PenOf(gdi::GdiState& state, const gdi::DcObject& dc)
{
    const auto* pen = state.FindAs<gdi::PenObject>(dc.pen);
    // An unknown pen handle counts as a null pen: the call still succeeds but draws no line.
    if (!pen || pen->null) {
        return {true, 0, 0};
    }
    return {false, pen->width, gdi::ToPixel(pen->color)};
}

void Plot(Painting& painting, int x, int y, gdi::Pixel color)
{
    // Visibility is tested in DC coordinates, and the origin is added only for the write. Pen
    // strokes and ellipse fills rely on this test for their clipping.
    if (painting.Visible(x, y)) {
        painting.target.surface->Set(x + painting.target.originX, y + painting.target.originY,
                                     color);
    }
}

// A wide pen paints a disc of its width around every point of the path,
// which gives the round ends and joins of the default geometric pen.
void Stamp(Painting& painting, const Pen& pen, int x, int y)
{
    if (pen.width <= 1) {
        Plot(painting, x, y, pen.color);
        return;
    }
    // Pixel centres are measured against the disc. At width 3 the corners lie at 1 + 1 = 2, within
    // 2.25, so the full square is painted; at width 4 they lie at 4.5, beyond 4, and are left out.
    const double radius = pen.width / 2.0;
    for (int dy = 0; dy < pen.width; ++dy) {
        for (int dx = 0; dx < pen.width; ++dx) {
            const double ox = dx + 0.5 - radius;
            const double oy = dy + 0.5 - radius;
            if (ox * ox + oy * oy <= radius * radius) {
                Plot(painting, x - pen.width / 2 + dx, y - pen.width / 2 + dy, pen.color);
            }
        }
    }
}

// From (x0, y0) up to, not including, (x1, y1) for a one-pixel pen, as
// LineTo draws; a wide pen covers the end point as well.
void Stroke(Painting& painting, const Pen& pen, int x0, int y0, int x1, int y1)
{
    if (pen.null) {
        return;
    }
    // Bresenham's method with dy kept negative, so one error term serves all directions. From (0,
    // 0) to (4, 2) it visits (0, 0), (1, 1), (2, 1) and (3, 2), then stops at the end point.
    const int dx = std::abs(x1 - x0);
    const int dy = -std::abs(y1 - y0);
    const int sx = x0 < x1 ? 1 : -1;
    const int sy = y0 < y1 ? 1 : -1;
    int error = dx + dy;
    int x = x0;
    int y = y0;
    while (x != x1 || y != y1) {
        Stamp(painting, pen, x, y);
        // Both tests must use the value from before either update; that is what allows a diagonal
        // step.
        const int doubled = 2 * error;
        if (doubled >= dy) {
            error += dy;
            x += sx;
        }
        if (doubled <= dx) {
            error += dx;
            y += sy;
        }
    }
    // A line of zero length therefore shows a disc with a wide pen and nothing with a thin one.
    if (pen.width > 1) {
        Stamp(painting, pen, x1, y1);
    }
}

void FillSpan(Painting& painting, int left, int right, int y, gdi::Pixel color)
{
    for (int x = left; x < right; ++x) {
        Plot(painting, x, y, color);
    }
}

// Holds the lock for the whole drawing, so the callback must use the state it is given and not
// call anything that locks again. TRUE means there was a target, not that a pixel changed.
template <typename F> BOOL WithPainting(HDC hdc, F draw)
{
    gdi::GdiState& state = State();
    Lock lock(state.mutex);
    std::optional<Painting> painting = gdi::BeginPainting(state, hdc);
    if (!painting) {
        return FALSE;
    }
    draw(state, *painting);
    return TRUE;
}

// The four weights add up to 1. At t = 0 and t = 1 only the first or last point counts, so
// neighbouring curves meet exactly.
POINT BezierPoint(const POINT* p, double t)
{
    const double u = 1 - t;
    const double a = u * u * u;
    const double b = 3 * u * u * t;
    const double c = 3 * u * t * t;
    const double d = t * t * t;
    return {static_cast<LONG>(std::lround(a * p[0].x + b * p[1].x + c * p[2].x + d * p[3].x)),
            static_cast<LONG>(std::lround(a * p[0].y + b * p[1].y + c * p[2].y + d * p[3].y))};
}

} // namespace

extern "C" {

BOOL WINAPI LineTo(HDC hdc, int x, int y)
{
    return WithPainting(hdc, [&](gdi::GdiState& state, Painting& painting) {
        const POINT from = painting.dc->position;
        Stroke(painting, PenOf(state, *painting.dc), from.x, from.y, x, y);
        // The position moves even when the pen is null, but stays put when there is no target.
        painting.dc->position = {x, y};
    });
}

BOOL WINAPI Polyline(HDC hdc, CONST POINT* apt, int cpt)
{
    if (!apt || cpt < 2) {
        return FALSE;
    }
    return WithPainting(hdc, [&](gdi::GdiState& state, Painting& painting) {
        const Pen pen = PenOf(state, *painting.dc);
        // Each segment leaves out its last point and the next one begins there, so a thin pen
        // draws every joint once and omits the final point. The DC's position is neither read nor
        // moved.
        for (int i = 1; i < cpt; ++i) {
            Stroke(painting, pen, apt[i - 1].x, apt[i - 1].y, apt[i].x, apt[i].y);
        }
    });
}

BOOL WINAPI PolyBezier(HDC hdc, CONST POINT* apt, DWORD cpt)
{
    // One starting point plus three for each curve: 4, 7 and 10 are accepted, 5 and 6 are not.
    if (!apt || cpt < 4 || (cpt - 1) % 3 != 0) {
        return FALSE;
    }
    return WithPainting(hdc, [&](gdi::GdiState& state, Painting& painting) {
        const Pen pen = PenOf(state, *painting.dc);
        for (DWORD start = 0; start + 3 < cpt; start += 3) {
            const POINT* p = apt + start;
            const double length = std::hypot(p[1].x - p[0].x, p[1].y - p[0].y) +
                                  std::hypot(p[2].x - p[1].x, p[2].y - p[1].y) +
                                  std::hypot(p[3].x - p[2].x, p[3].y - p[2].y);
            // The control polygon is at least as long as the curve, so this gives steps of about
            // two pixels or less on average: length 100 gives 50. Short curves still get 8.
            const int steps = std::max(8, static_cast<int>(length / 2));
            POINT previous = p[0];
            for (int i = 1; i <= steps; ++i) {
                const POINT next = BezierPoint(p, static_cast<double>(i) / steps);
                Stroke(painting, pen, previous.x, previous.y, next.x, next.y);
                previous = next;
            }
        }
    });
}

BOOL WINAPI Rectangle(HDC hdc, int left, int top, int right, int bottom)
{
    return WithPainting(hdc, [&](gdi::GdiState& state, Painting& painting) {
        const Pen pen = PenOf(state, *painting.dc);
        const std::optional<COLORREF> fill = gdi::BrushColor(state, painting.dc->brush);
        // Without a pen the filled area is one pixel smaller on the right and bottom.
        const int inset = pen.null ? 0 : 1;
        if (fill) {
            // For (0, 0, 10, 10) a pen leaves columns and rows 1 to 8 to the brush and outlines 0
            // and 9; without a pen the brush covers 0 to 8.
            const gdi::Box inside = pen.null ? gdi::Box{left, top, right - 1, bottom - 1}
                                             : gdi::Box{left + 1, top + 1, right - 1, bottom - 1};
            gdi::PatternBlit(painting.Blit(), painting.OnSurface(inside), gdi::ToPixel(*fill),
                             0xF0);
        }
        // An empty or inverted rectangle gets no outline.
        if (inset && right - left > 0 && bottom - top > 0) {
            const gdi::Pixel c = pen.color;
            FillSpan(painting, left, right, top, c);
            FillSpan(painting, left, right, bottom - 1, c);
            // The corners already belong to the two horizontal spans.
            for (int y = top + 1; y < bottom - 1; ++y) {
                Plot(painting, left, y, c);
                Plot(painting, right - 1, y, c);
            }
        }
    });
}

BOOL WINAPI Ellipse(HDC hdc, int left, int top, int right, int bottom)
{
    return WithPainting(hdc, [&](gdi::GdiState& state, Painting& painting) {
        const Pen pen = PenOf(state, *painting.dc);
        const std::optional<COLORREF> fill = gdi::BrushColor(state, painting.dc->brush);
        // Centres the shape on pixel positions: from 0 to 10 the centre is 4.5 and the radius 5,
        // so pixels 0 and 9 lie equally far out, at 0.9.
        const double cx = (left + right - 1) / 2.0;
        const double cy = (top + bottom - 1) / 2.0;
        const double rx = (right - left) / 2.0;
        const double ry = (bottom - top) / 2.0;
        // Prevents a division by zero below. It leaves only the callback, so the call still
        // returns TRUE.
        if (rx <= 0 || ry <= 0) {
            return;
        }
        const auto inside = [&](int x, int y) {
            const double nx = (x - cx) / rx;
            const double ny = (y - cy) / ry;
            return nx * nx + ny * ny <= 1.0;
        };
        for (int y = top; y < bottom; ++y) {
            for (int x = left; x < right; ++x) {
                if (!inside(x, y)) {
                    continue;
                }
                // A pixel is on the outline when one of its four neighbours falls outside. With a
                // null pen these pixels take the brush colour instead, and with no brush the
                // interior stays untouched.
                const bool edge = !inside(x - 1, y) || !inside(x + 1, y) || !inside(x, y - 1) ||
                                  !inside(x, y + 1);
                if (edge && !pen.null) {
                    Plot(painting, x, y, pen.color);
                } else if (fill) {
                    Plot(painting, x, y, gdi::ToPixel(*fill));
                }
            }
        }
    });
}

} // extern "C"
