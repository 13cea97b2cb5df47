// The routing popup under the simulated mouse: every gesture of the
// patch-bay leaves the records and counts its rules give and posts one
// notification at the release.
#include "controls/patchbay/tests/PatchGestures.h"
#include "controls/patchbay/tests/popups/PopupFixture.h"

namespace {

using Jack = CableEnd;
using Cables = CableSet;

// A negative side marks an end of the gesture on no jack, so such a press or release happens on
// empty space.
POINT At(const GestureJack& j)
{
    return j.side < 0 ? EMPTY_SPACE : JackCentre(j.port, j.side, j.jack);
}

class RoutingPopupGesture : public PopupFixture, public ::testing::WithParamInterface<PatchGesture>
{
protected:
    // Compares the sixteen records with a map from source jack to target jack. A source missing
    // from the map must have its target fields back at 0, so a leftover target fails even when the
    // connected flag is clear.
    void ExpectRecords(const Cables& cables)
    {
        for (int p = 0; p < 4; ++p) {
            for (int j = 0; j < 4; ++j) {
                const PatchLink& link = Link(p, j);
                const auto cable = cables.find(Jack{p, j});
                const bool connected = cable != cables.end();
                EXPECT_EQ(link.connected, connected ? 1 : 0) << "record " << p * 4 + j;
                EXPECT_EQ(Jack(link.targetPort, link.targetJack),
                          connected ? cable->second : Jack(0, 0))
                    << "record " << p * 4 + j;
                EXPECT_EQ(link.targetSide, connected ? TARGET : 0) << "record " << p * 4 + j;
                // The expected count is worked out from the map, not carried along: two cables
                // ending on the same jack must give 2 in that jack's record.
                int ending = 0;
                for (const auto& c : cables) {
                    ending += c.second == Jack{p, j};
                }
                EXPECT_EQ(link.linkCount, ending) << "count of record " << p * 4 + j;
            }
        }
    }
};

TEST_P(RoutingPopupGesture, LeavesTheRecordsItsRulesGiveAndNotifiesOnce)
{
    const PatchGesture& g = GetParam();
    // The popup works on these records directly, so the starting cables need no call to it before
    // the press.
    WriteCables(m_block.links, g.before);

    Drag(At(g.press), At(g.release));

    ExpectRecords(g.after);
    ExpectOneNotification();
    // A capture kept after the release would go on drawing mouse input to the popup.
    EXPECT_EQ(GetCapture(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Gestures, RoutingPopupGesture, ::testing::ValuesIn(PatchGestures()),
                         [](const ::testing::TestParamInfo<PatchGesture>& info) {
                             return info.param.name;
                         });

} // namespace
