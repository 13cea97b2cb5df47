/*
 * Small arithmetic helpers: the control points of a hanging cable, and a rounded proportion.
 */
#include "controls/patchbay/CableCurve.h"

void CableCurve(POINT first, POINT second, POINT curve[4])
{
    const POINT upper = first.y < second.y ? first : second;
    const POINT lower = first.y < second.y ? second : first;
    // Ends (10, 50) and (90, 30) give (90, 30), (90, 70), (10, 70), (10, 50).
    curve[0] = upper;
    curve[1] = POINT{upper.x, lower.y + CABLE_SAG};
    curve[2] = POINT{lower.x, lower.y + CABLE_SAG};
    curve[3] = lower;
}

int ScaleRound(int a, int b, int c)
{
    const float quotient = static_cast<float>(a) * static_cast<float>(c) / static_cast<float>(b);
    return static_cast<int>(static_cast<double>(quotient) + 0.5);
}
