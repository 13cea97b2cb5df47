// The patch-bay model on its own: the jack layout and hit tests of both
// models, the highlight that follows a drag, what each step repaints, and
// the cable curve.
#include "controls/patchbay/tests/popups/PopupFixture.h"

#include "controls/ControlWindow.h"
#include "controls/patchbay/CableCurve.h"

#include <cstring>

namespace {

// Calls the patch-bay model directly with client coordinates and checks its jacks, lights, repaint
// areas and stored records. The fixture takes the model from the popup's window record, so those
// tests need the popup, while the later ones build ports or call the curve and rounding functions
// alone. A drag runs from OnButtonDown through TrackRubberBand to OnButtonUp, and tests call
// Settle between steps so that each repaint is seen by itself.
class PatchBayModelTest : public PopupFixture
{
protected:
    CPatchBay& Model() { return *ControlRecord<VrloAdvanceRecord>(m_popup)->patchBay; }

    int Lit(int port, int side, int jack) { return Model().Port(port).Lit(side, jack); }

    // Four jacks are asked for on both sides of every port, also where a port has fewer, so the
    // expected totals of 0 need absent jacks to read as unlit.
    int LitCount()
    {
        int lit = 0;
        for (int p = 0; p < PATCH_PORTS; ++p) {
            for (int side : {SOURCE, TARGET}) {
                for (int j = 0; j < 4; ++j) {
                    lit += Lit(p, side, j);
                }
            }
        }
        return lit;
    }

    // Returns the bounding rectangle of what waits to be painted. GetUpdateRect leaves that area
    // pending, so reading it does not disturb a later check; with nothing pending the rectangle is
    // empty.
    RECT PendingArea()
    {
        RECT area{};
        GetUpdateRect(m_popup, &area, FALSE);
        return area;
    }

    void Settle()
    {
        // UpdateWindow paints at once. Update areas add up until painted, so without this a small
        // repaint would be hidden inside an earlier full one.
        UpdateWindow(m_popup);
        ASSERT_FALSE(HasPendingPaint(m_popup));
    }
};

struct HitCase
{
    int x;
    int y;
    // When false, the port, side and jack of the case are fillers and are not compared.
    bool hit;
    int port;
    int side;
    int jack;
};

TEST_F(PatchBayModelTest, JacksAreHalfOpenRectanglesOfTheirPortsColumns)
{
    // A jack here is 23 pixels wide and 12 high, with 23 from one to the next. MME's sources start
    // at x 89 and y 52, so source 0 covers x 89 to 111 and y 52 to 63, and jack 3 starts at y 52 +
    // 69 = 121.
    const HitCase cases[] = {
        {89, 52, true, MME, SOURCE, 0},   // top-left corner is inside
        {111, 63, true, MME, SOURCE, 0},  // last pixel
        {112, 63, false, 0, 0, 0},        // right edge is outside
        {89, 64, false, 0, 0, 0},         // between jacks
        {89, 75, true, MME, SOURCE, 1},   // one pitch down
        {128, 121, true, MME, TARGET, 3}, // target column 39 to the right
        {150, 132, true, MME, TARGET, 3},   {151, 132, false, 0, 0, 0},
        {176, 52, true, ASIO, SOURCE, 0}, // MMEDOLBY shares x but has no jacks
        {237, 98, true, ASIO, TARGET, 2},   {41, 75, true, INPUT, SOURCE, 1},
        {41, 98, false, 0, 0, 0},           // INPUT has two sources only
        {89 + 39 - 48, 52, false, 0, 0, 0}, // INPUT has no target column
    };
    for (const HitCase& c : cases) {
        int port = -1;
        int side = -1;
        int jack = -1;
        bool hit = false;
        // The first port that reports a hit ends the search. After a miss the port is merely the
        // last one tried, which is why it is compared only for hits.
        for (int p = 0; p < PATCH_PORTS && !hit; ++p) {
            hit = Model().Port(p).HitTest(c.x, c.y, side, jack);
            port = p;
        }
        EXPECT_EQ(hit, c.hit) << "(" << c.x << ", " << c.y << ")";
        if (hit && c.hit) {
            EXPECT_EQ(port, c.port) << "(" << c.x << ", " << c.y << ")";
            EXPECT_EQ(side, c.side) << "(" << c.x << ", " << c.y << ")";
            EXPECT_EQ(jack, c.jack) << "(" << c.x << ", " << c.y << ")";
        }
    }
    const RECT& none = Model().Port(MMEDOLBY).Bounds();
    EXPECT_EQ(none.right - none.left, 0);
    int x = 0;
    int y = 0;
    // The centre lies 12 right of and 7 below the jack's corner, and jack 2 is two pitches, 46
    // pixels, down.
    ASSERT_TRUE(Model().Port(MME).GetJackCentre(SOURCE, 2, x, y));
    EXPECT_EQ(x, 89 + 12);
    EXPECT_EQ(y, 52 + 46 + 7);
    EXPECT_FALSE(Model().Port(INPUT).GetJackCentre(SOURCE, 2, x, y));
    EXPECT_FALSE(Model().Port(MMEDOLBY).GetJackCentre(TARGET, 0, x, y));
}

TEST_F(PatchBayModelTest, APressOnNoJackChangesAndRepaintsNothing)
{
    // Without this, painting left over from opening the popup would look like a repaint caused by
    // the presses.
    Settle();
    const DrvSetBlock before = m_block;
    // The second point is in ASIO's target column but below its last jack, which ends at y 132.
    // The third lies between INPUT's sources, ending at x 63, and MME's, starting at 89.
    for (POINT p : {EMPTY_SPACE, POINT{176 + 39 + 5, 140}, POINT{41 + 45, 55}}) {
        Model().OnButtonDown(p.x, p.y);
    }
    EXPECT_FALSE(Model().IsDragging());
    EXPECT_FALSE(HasPendingPaint(m_popup));
    EXPECT_EQ(LitCount(), 0);
    EXPECT_EQ(std::memcmp(&before, &m_block, sizeof(m_block)), 0);
}

TEST_F(PatchBayModelTest, TheHighlightFollowsTheDragOnTheOtherSideOnly)
{
    const POINT start = JackCentre(MME, SOURCE, 1);
    Model().OnButtonDown(start.x, start.y);
    EXPECT_EQ(Lit(MME, SOURCE, 1), 1);
    EXPECT_TRUE(Model().IsDragging());

    const POINT ownSide = JackCentre(ASIO, SOURCE, 1);
    Model().TrackRubberBand(ownSide.x, ownSide.y);
    EXPECT_EQ(Lit(ASIO, SOURCE, 1), 0) << "a cable cannot end there";
    EXPECT_EQ(Lit(MME, SOURCE, 1), 1) << "the start keeps its light";

    const POINT first = JackCentre(MME, TARGET, 2);
    Model().TrackRubberBand(first.x, first.y);
    EXPECT_EQ(Lit(MME, TARGET, 2), 1);
    // The same jack number of another port takes the light over.
    const POINT second = JackCentre(ASIO, TARGET, 2);
    Model().TrackRubberBand(second.x, second.y);
    EXPECT_EQ(Lit(MME, TARGET, 2), 0);
    EXPECT_EQ(Lit(ASIO, TARGET, 2), 1);
    Model().TrackRubberBand(EMPTY_SPACE.x, EMPTY_SPACE.y);
    EXPECT_EQ(Lit(ASIO, TARGET, 2), 1) << "leaving for no jack changes nothing";

    // The release makes the cable from the pressed jack to the jack under the mouse and puts out
    // every light, the start's included.
    Model().OnButtonUp(second.x, second.y);
    EXPECT_EQ(LitCount(), 0);
    EXPECT_FALSE(Model().IsDragging());
    EXPECT_EQ(Link(MME, 1).targetPort, ASIO);
    EXPECT_EQ(Link(MME, 1).targetJack, 2);
}

TEST_F(PatchBayModelTest, DragStepsRepaintTheTrackingAreaEditsTheWholePopup)
{
    RECT client{};
    GetClientRect(m_popup, &client);
    const POINT start = JackCentre(ASIO, SOURCE, 0);
    Model().OnButtonDown(start.x, start.y);
    EXPECT_EQ(PendingArea(), client);
    Settle();

    Model().TrackRubberBand(200, 120);
    const RECT tracked = PendingArea();
    EXPECT_EQ(tracked.left, 40);
    EXPECT_EQ(tracked.top, 40);
    // The tracking area is fixed, but Windows clips an update area to the client area, so a
    // smaller popup gives smaller right and bottom edges.
    EXPECT_EQ(tracked.right, std::min<LONG>(310, client.right));
    EXPECT_EQ(tracked.bottom, std::min<LONG>(450, client.bottom));
    Settle();

    Model().OnButtonUp(EMPTY_SPACE.x, EMPTY_SPACE.y);
    EXPECT_EQ(PendingArea(), client);
    Settle();
    // The release has ended the drag, so the same move that repainted before must now do nothing.
    Model().TrackRubberBand(200, 120);
    EXPECT_FALSE(HasPendingPaint(m_popup)) << "no band without a drag";
}

TEST_F(PatchBayModelTest, TakingUpATargetEndAnchorsTheBandAtTheSource)
{
    StoreCable(INPUT, 0, ASIO, 1);
    const POINT pressed = JackCentre(ASIO, TARGET, 1);
    // The press removes the cable from the records at once, count included, and only a release on
    // a fitting jack writes it again. The release below is on the target side, so it can connect
    // only because the fixed end is source INPUT 0.
    Model().OnButtonDown(pressed.x, pressed.y);
    EXPECT_EQ(Link(INPUT, 0).connected, 0);
    EXPECT_EQ(Link(ASIO, 1).linkCount, 0);
    EXPECT_EQ(Lit(ASIO, TARGET, 1), 1);
    // Released on the same jack, the cable is back as it was.
    Model().OnButtonUp(pressed.x, pressed.y);
    EXPECT_EQ(Link(INPUT, 0).connected, 1);
    EXPECT_EQ(Link(INPUT, 0).targetPort, ASIO);
    EXPECT_EQ(Link(INPUT, 0).targetJack, 1);
    EXPECT_EQ(Link(ASIO, 1).linkCount, 1);
}

TEST(CableCurve, RunsFromTheUpperEndAndSagsBelowTheLowerOne)
{
    POINT curve[4];
    // These are the centres of MME source 0 and ASIO target 2. The two middle points sit straight
    // below the ends, both 20 under the lower end: 105 + 20 = 125.
    CableCurve(POINT{101, 59}, POINT{227, 105}, curve);
    EXPECT_EQ(curve[0], (POINT{101, 59}));
    EXPECT_EQ(curve[1], (POINT{101, 125}));
    EXPECT_EQ(curve[2], (POINT{227, 125}));
    EXPECT_EQ(curve[3], (POINT{227, 105}));

    // On equal heights the curve starts at the second end (a cable's target).
    CableCurve(POINT{101, 59}, POINT{140, 59}, curve);
    EXPECT_EQ(curve[0], (POINT{140, 59}));
    EXPECT_EQ(curve[1], (POINT{140, 79}));
    EXPECT_EQ(curve[2], (POINT{101, 79}));
    EXPECT_EQ(curve[3], (POINT{101, 59}));
}

TEST(ScaleRound, RoundsHalfUpThenTruncatesTowardZero)
{
    // The first argument is divided by the second and multiplied by the third, then a half is
    // added: 1.5 becomes 2, while -1.5 becomes -1 and not -2. For the last case, 200 / 7 is about
    // 28.57, plus a half 29.07, giving 29.
    EXPECT_EQ(ScaleRound(3, 2, 1), 2);
    EXPECT_EQ(ScaleRound(10, 3, 1), 3);
    EXPECT_EQ(ScaleRound(-3, 2, 1), -1);
    EXPECT_EQ(ScaleRound(100, 7, 2), 29);
}

TEST(PatchPortSimple, AGapOfSixPixelsFollowsEveryEighthJack)
{
    // The ports can be tested without a window. The first jack's corner is at x 115, y 68.
    CPatchPortSimple port(9, 9, 28 + 87, 53 + 15, nullptr, nullptr);
    int x = 0;
    int y = 0;
    ASSERT_TRUE(port.GetJackCentre(SOURCE, 7, x, y));
    EXPECT_EQ(y, 68 + 23 * 7 + 8);
    ASSERT_TRUE(port.GetJackCentre(SOURCE, 8, x, y));
    // From jack 7 to jack 8 is 29 pixels, the usual pitch of 23 plus the gap of 6; the centre is 8
    // in from the corner.
    EXPECT_EQ(y, 68 + 23 * 8 + 6 + 8);
    EXPECT_EQ(x, 115 + 8);
    ASSERT_TRUE(port.GetJackCentre(TARGET, 8, x, y));
    EXPECT_EQ(x, 115 + 39 + 8);
    int side = -1;
    int jack = -1;
    // Jack 8 starts at 68 + 184 + 6 = 258, so y 257 still belongs to no jack.
    EXPECT_FALSE(port.HitTest(115, 68 + 23 * 8 + 5, side, jack)) << "inside the gap";
    ASSERT_TRUE(port.HitTest(115, 68 + 23 * 8 + 6, side, jack));
    EXPECT_EQ(jack, 8);
    EXPECT_TRUE(port.HitTest(115 + 16, 68 + 16, side, jack)) << "17 x 17";
    EXPECT_FALSE(port.HitTest(115 + 17, 68, side, jack));
}

TEST(PatchPort, ALongerSourceColumnIsHitBelowTheLastTargetJack)
{
    // With four sources and two targets, source 3 starts at y 121, while the last target jack ends
    // at y 86. A hit area as long as the target column would miss it.
    CPatchPort port(4, 2, 89, 52, nullptr, nullptr);
    int side = -1;
    int jack = -1;
    ASSERT_TRUE(port.HitTest(89, 52 + 23 * 3, side, jack));
    EXPECT_EQ(side, SOURCE);
    EXPECT_EQ(jack, 3);
    EXPECT_FALSE(port.HitTest(128, 52 + 23 * 3, side, jack)) << "no third target jack";
}

} // namespace
