// The curve of a patch cable: one cubic Bezier from the upper end to the
// lower, both control points 20 pixels below the lower end, so that the
// cable sags.
#pragma once

#include <windows.h>

constexpr int CABLE_SAG = 20;

// On equal heights the curve starts at `second`.
void CableCurve(POINT first, POINT second, POINT curve[4]);

// trunc(a x c / b + 0.5), the product and quotient in single precision.
int ScaleRound(int a, int b, int c);
