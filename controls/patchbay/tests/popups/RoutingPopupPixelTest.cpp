// The routing popup's picture: the background, every jack of the layout in
// its image, cables ending on the centres of their jacks in their source
// port's colours and sagging below the lower end, the rubber band.
#include "controls/patchbay/tests/popups/PopupFixture.h"

#include "controls/patchbay/CableCurve.h"

namespace {

struct JackImage
{
    int port;
    int side;
    int jack;
};

// Every jack the layout has: MME and ASIO with four of each, INPUT with two
// sources.
std::vector<JackImage> LayoutJacks()
{
    std::vector<JackImage> jacks;
    for (int port : {MME, ASIO}) {
        for (int side : {SOURCE, TARGET}) {
            for (int jack = 0; jack < 4; ++jack) {
                jacks.push_back({port, side, jack});
            }
        }
    }
    jacks.push_back({INPUT, SOURCE, 0});
    jacks.push_back({INPUT, SOURCE, 1});
    return jacks;
}

POINT ImageCorner(const JackImage& j)
{
    const POINT centre = JackCentre(j.port, j.side, j.jack);
    return POINT{centre.x - 12 + 8, centre.y - 7 + 4};
}

// Point t = 1/2 of the cable's curve: its lowest point.
POINT CurveMiddle(POINT a, POINT b)
{
    POINT curve[4];
    CableCurve(a, b, curve);
    return POINT{(curve[0].x + 3 * curve[1].x + 3 * curve[2].x + curve[3].x) / 8,
                 (curve[0].y + 3 * curve[1].y + 3 * curve[2].y + curve[3].y) / 8};
}

class RoutingPopupPixelTest : public PopupFixture
{
};

TEST_F(RoutingPopupPixelTest, WithoutCablesEveryJackShowsItsImageOverTheBackground)
{
    const HBITMAP jack = Cached(L"VR_JAK_F");
    const HBITMAP background = Cached(L"VR_F_VIRTUAL");
    for (const JackImage& j : LayoutJacks()) {
        const POINT corner = ImageCorner(j);
        EXPECT_TRUE(ShowsBitmap(m_popup, corner.x, corner.y, jack, 0, 0, 10, 10))
            << "jack " << j.jack << " side " << j.side << " of port " << j.port;
    }
    EXPECT_TRUE(ShowsBitmap(m_popup, 0, 0, background, 0, 0, 80, 36));
    EXPECT_TRUE(ShowsBitmap(m_popup, 0, 140, background, 0, 140, 262, 33));
}

struct CableCase
{
    int sourcePort;
    int sourceJack;
    int targetPort;
    int targetJack;
};

TEST_F(RoutingPopupPixelTest, CablesEndOnTheirJacksInTheirSourcePortsColours)
{
    const CableCase cables[] = {
        {MME, 0, MME, 0},    // ends at one height
        {ASIO, 3, MME, 1},   // right to left, upwards
        {INPUT, 1, ASIO, 2}, // across the popup
    };
    for (const CableCase& c : cables) {
        Drag(JackCentre(c.sourcePort, SOURCE, c.sourceJack),
             JackCentre(c.targetPort, TARGET, c.targetJack));
    }
    UpdateWindow(m_popup);

    for (const CableCase& c : cables) {
        const POINT source = JackCentre(c.sourcePort, SOURCE, c.sourceJack);
        const POINT target = JackCentre(c.targetPort, TARGET, c.targetJack);
        const POINT middle = CurveMiddle(source, target);
        EXPECT_TRUE(OfPenSet(Pixel(m_popup, source.x, source.y), c.sourcePort))
            << "source end of the cable from port " << c.sourcePort;
        EXPECT_TRUE(OfPenSet(Pixel(m_popup, target.x, target.y), c.sourcePort))
            << "target end of the cable from port " << c.sourcePort;
        EXPECT_TRUE(OfPenSet(Pixel(m_popup, middle.x, middle.y), c.sourcePort))
            << "sag of the cable from port " << c.sourcePort;
        EXPECT_GT(middle.y, std::max(source.y, target.y)) << "below the lower end";
    }
    // Beside a cable's end, outside its ten-pixel stroke, the jack image shows.
    const POINT corner = ImageCorner({ASIO, TARGET, 0});
    EXPECT_TRUE(ShowsBitmap(m_popup, corner.x, corner.y, Cached(L"VR_JAK_F"), 0, 0, 10, 10));
}

TEST_F(RoutingPopupPixelTest, TheRubberBandFollowsThePointerAndGoesAtTheRelease)
{
    UpdateWindow(m_popup);
    const std::vector<COLORREF> idle = Snapshot(m_popup);
    const POINT from = JackCentre(MME, SOURCE, 2);
    Press(from);
    const POINT pointer{150, 140};
    MoveTo(pointer);
    UpdateWindow(m_popup);

    EXPECT_TRUE(OfPenSet(Pixel(m_popup, from.x, from.y), PATCH_BAND_PEN_SET));
    EXPECT_TRUE(OfPenSet(Pixel(m_popup, pointer.x, pointer.y), PATCH_BAND_PEN_SET));
    const POINT middle = CurveMiddle(from, pointer);
    EXPECT_TRUE(OfPenSet(Pixel(m_popup, middle.x, middle.y), PATCH_BAND_PEN_SET));

    Release(pointer);
    UpdateWindow(m_popup);
    EXPECT_EQ(Snapshot(m_popup), idle);
}

TEST_F(RoutingPopupPixelTest, AJackTheDragEntersOnTheOtherSideIsLit)
{
    const POINT corner = ImageCorner({ASIO, TARGET, 1});
    Press(JackCentre(MME, SOURCE, 0));
    // On the jack's rectangle, away from its image, so the band leaves it.
    MoveTo(POINT{corner.x - 7, corner.y - 3});
    UpdateWindow(m_popup);
    EXPECT_TRUE(ShowsBitmap(m_popup, corner.x + 5, corner.y, Cached(L"VR_JAK_N"), 5, 0, 5, 10));
    Release(EMPTY_SPACE);
    UpdateWindow(m_popup);
    EXPECT_TRUE(ShowsBitmap(m_popup, corner.x, corner.y, Cached(L"VR_JAK_F"), 0, 0, 10, 10));
}

} // namespace
