// The routing popup under the simulated mouse: every gesture of the
// patch-bay leaves the records and counts its rules give and posts one
// notification at the release.
#include "controls/patchbay/tests/popups/PopupFixture.h"

#include <map>
#include <ostream>
#include <utility>

namespace {

using Jack = std::pair<int, int>;    // port, jack
using Cables = std::map<Jack, Jack>; // source jack -> target jack

POINT Source(int port, int jack)
{
    return JackCentre(port, SOURCE, jack);
}

POINT Target(int port, int jack)
{
    return JackCentre(port, TARGET, jack);
}

struct GestureCase
{
    const char* name;
    Cables before;
    POINT press;
    POINT release;
    Cables after;
};

void PrintTo(const GestureCase& c, std::ostream* os)
{
    *os << c.name;
}

class RoutingPopupGesture : public PopupFixture, public ::testing::WithParamInterface<GestureCase>
{
protected:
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
    const GestureCase& c = GetParam();
    for (const auto& [source, target] : c.before) {
        StoreCable(source.first, source.second, target.first, target.second);
    }

    Drag(c.press, c.release);

    ExpectRecords(c.after);
    ExpectOneNotification();
    EXPECT_EQ(GetCapture(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Gestures, RoutingPopupGesture,
    ::testing::Values(
        GestureCase{"WindowsOutputToAsioInput",
                    {},
                    Source(MME, 0),
                    Target(ASIO, 2),
                    {{{MME, 0}, {ASIO, 2}}}},
        GestureCase{"WindowsOutputToWindowsInput",
                    {},
                    Source(MME, 2),
                    Target(MME, 0),
                    {{{MME, 2}, {MME, 0}}}},
        GestureCase{"AsioOutputToWindowsInput",
                    {},
                    Source(ASIO, 3),
                    Target(MME, 1),
                    {{{ASIO, 3}, {MME, 1}}}},
        GestureCase{"AsioOutputToAsioInput",
                    {},
                    Source(ASIO, 0),
                    Target(ASIO, 3),
                    {{{ASIO, 0}, {ASIO, 3}}}},
        GestureCase{"HardwareInputToAsioInput",
                    {},
                    Source(INPUT, 1),
                    Target(ASIO, 0),
                    {{{INPUT, 1}, {ASIO, 0}}}},
        GestureCase{"HardwareInputToWindowsInput",
                    {},
                    Source(INPUT, 0),
                    Target(MME, 3),
                    {{{INPUT, 0}, {MME, 3}}}},
        GestureCase{"FromATargetJackToASourceJack",
                    {},
                    Target(MME, 3),
                    Source(ASIO, 1),
                    {{{ASIO, 1}, {MME, 3}}}},
        GestureCase{"FarEndReplugged",
                    {{{MME, 0}, {ASIO, 2}}},
                    Target(ASIO, 2),
                    Target(MME, 1),
                    {{{MME, 0}, {MME, 1}}}},
        GestureCase{"SourceEndReplugged",
                    {{{MME, 0}, {ASIO, 2}}},
                    Source(MME, 0),
                    Source(ASIO, 1),
                    {{{ASIO, 1}, {ASIO, 2}}}},
        GestureCase{"PutBackOnTheSameJack",
                    {{{MME, 1}, {ASIO, 0}}},
                    Source(MME, 1),
                    Source(MME, 1),
                    {{{MME, 1}, {ASIO, 0}}}},
        GestureCase{
            "DroppedOnEmptySpace", {{{MME, 0}, {ASIO, 2}}}, Source(MME, 0), EMPTY_SPACE, {}},
        GestureCase{"DroppedOnTheFixedEndsSide",
                    {{{MME, 0}, {ASIO, 2}}},
                    Source(MME, 0),
                    Target(MME, 0),
                    {}},
        GestureCase{"TakenUpFromAJackWithTwoCables",
                    {{{ASIO, 1}, {MME, 2}}, {{MME, 3}, {MME, 2}}},
                    Target(MME, 2),
                    EMPTY_SPACE,
                    {{{ASIO, 1}, {MME, 2}}}},
        GestureCase{"OntoASourceThatHasACable",
                    {{{INPUT, 0}, {MME, 0}}},
                    Target(ASIO, 3),
                    Source(INPUT, 0),
                    {{{INPUT, 0}, {ASIO, 3}}}},
        GestureCase{"PressAwayReleaseOnATargetWithACable",
                    {{{ASIO, 0}, {MME, 1}}},
                    EMPTY_SPACE,
                    Target(MME, 1),
                    {}},
        GestureCase{"PressAwayReleaseOnAFreeSource",
                    {{{ASIO, 0}, {MME, 1}}},
                    EMPTY_SPACE,
                    Source(MME, 1),
                    {{{ASIO, 0}, {MME, 1}}}},
        GestureCase{"FreeJackToAJackOfItsOwnSide", {}, Source(MME, 0), Source(ASIO, 0), {}},
        GestureCase{"OnlyAClick",
                    {{{MME, 2}, {MME, 3}}},
                    EMPTY_SPACE,
                    EMPTY_SPACE,
                    {{{MME, 2}, {MME, 3}}}}),
    [](const ::testing::TestParamInfo<GestureCase>& info) { return info.param.name; });

} // namespace
