// The gestures of the patch-bay, each with the cables before and after it:
// the popup tests perform them with the simulated mouse and check the
// records; the engine test routes the cables they leave.
#pragma once

#include "controls/patchbay/PatchLinks.h"

#include <map>
#include <ostream>
#include <utility>
#include <vector>

// Builds a table of mouse gestures and turns their cable maps into routing records. PatchGestures
// returns each gesture as a press, a release and two cable maps, and WriteCables writes such a map
// into an array of PatchLink. The maps are keyed by the source jack, so a source holds at most one
// cable while several sources may share a target. A port and jack find their record at port times
// four plus jack.
constexpr int GESTURE_MME = 0;
constexpr int GESTURE_ASIO = 2;
constexpr int GESTURE_INPUT = 3;

// A jack of the routing popup, or (side -1) a point on no jack.
struct GestureJack
{
    int port;
    int side;
    int jack;
};

using CableEnd = std::pair<int, int>;          // port, jack
using CableSet = std::map<CableEnd, CableEnd>; // source jack -> target jack

struct PatchGesture
{
    const char* name;
    CableSet before;
    GestureJack press;
    GestureJack release;
    CableSet after;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of PatchGesture; without it a failing case would be printed as raw bytes.
inline void PrintTo(const PatchGesture& g, std::ostream* os)
{
    *os << g.name;
}

inline std::vector<PatchGesture> PatchGestures()
{
    constexpr int MME = GESTURE_MME;
    constexpr int ASIO = GESTURE_ASIO;
    constexpr int INPUT = GESTURE_INPUT;
    auto source = [](int port, int jack) { return GestureJack{port, PATCH_SIDE_SOURCE, jack}; };
    auto target = [](int port, int jack) { return GestureJack{port, PATCH_SIDE_TARGET, jack}; };
    const GestureJack away{0, -1, 0};
    // The press decides which end moves. FarEndReplugged presses target ASIO 2, so source MME 0
    // stays and the cable ends at MME 1; SourceEndReplugged presses the source and keeps the
    // target. With two cables at one target the lower record is taken up: MME 3 is record 3 and
    // ASIO 1 is record 9, so only ASIO 1's cable remains.
    return {
        {"WindowsOutputToAsioInput", {}, source(MME, 0), target(ASIO, 2), {{{MME, 0}, {ASIO, 2}}}},
        {"WindowsOutputToWindowsInput", {}, source(MME, 2), target(MME, 0), {{{MME, 2}, {MME, 0}}}},
        {"AsioOutputToWindowsInput", {}, source(ASIO, 3), target(MME, 1), {{{ASIO, 3}, {MME, 1}}}},
        {"AsioOutputToAsioInput", {}, source(ASIO, 0), target(ASIO, 3), {{{ASIO, 0}, {ASIO, 3}}}},
        {"HardwareInputToAsioInput",
         {},
         source(INPUT, 1),
         target(ASIO, 0),
         {{{INPUT, 1}, {ASIO, 0}}}},
        {"HardwareInputToWindowsInput",
         {},
         source(INPUT, 0),
         target(MME, 3),
         {{{INPUT, 0}, {MME, 3}}}},
        {"FromATargetJackToASourceJack",
         {},
         target(MME, 3),
         source(ASIO, 1),
         {{{ASIO, 1}, {MME, 3}}}},
        {"FarEndReplugged",
         {{{MME, 0}, {ASIO, 2}}},
         target(ASIO, 2),
         target(MME, 1),
         {{{MME, 0}, {MME, 1}}}},
        {"SourceEndReplugged",
         {{{MME, 0}, {ASIO, 2}}},
         source(MME, 0),
         source(ASIO, 1),
         {{{ASIO, 1}, {ASIO, 2}}}},
        {"PutBackOnTheSameJack",
         {{{MME, 1}, {ASIO, 0}}},
         source(MME, 1),
         source(MME, 1),
         {{{MME, 1}, {ASIO, 0}}}},
        {"DroppedOnEmptySpace", {{{MME, 0}, {ASIO, 2}}}, source(MME, 0), away, {}},
        {"DroppedOnTheFixedEndsSide", {{{MME, 0}, {ASIO, 2}}}, source(MME, 0), target(MME, 0), {}},
        {"TakenUpFromAJackWithTwoCables",
         {{{ASIO, 1}, {MME, 2}}, {{MME, 3}, {MME, 2}}},
         target(MME, 2),
         away,
         {{{ASIO, 1}, {MME, 2}}}},
        {"OntoASourceThatHasACable",
         {{{INPUT, 0}, {MME, 0}}},
         target(ASIO, 3),
         source(INPUT, 0),
         {{{INPUT, 0}, {ASIO, 3}}}},
        {"HardwareInputBesideAClientOutput",
         {{{MME, 2}, {ASIO, 3}}},
         source(INPUT, 1),
         target(ASIO, 3),
         {{{MME, 2}, {ASIO, 3}}, {{INPUT, 1}, {ASIO, 3}}}},
        {"PressAwayReleaseOnATargetWithACable", {{{ASIO, 0}, {MME, 1}}}, away, target(MME, 1), {}},
        {"PressAwayReleaseOnAFreeSource",
         {{{ASIO, 0}, {MME, 1}}},
         away,
         source(MME, 1),
         {{{ASIO, 0}, {MME, 1}}}},
        {"FreeJackToAJackOfItsOwnSide", {}, source(MME, 0), source(ASIO, 0), {}},
        {"OnlyAClick", {{{MME, 2}, {MME, 3}}}, away, away, {{{MME, 2}, {MME, 3}}}},
    };
}

// The records as a gesture or a preset leaves them for these cables.
inline void WriteCables(PatchLink* links, const CableSet& cables)
{
    // Every record is reset before a cable is written, because a cable also raises a count in its
    // target's record, which may lie before or after its own.
    for (int record = 0; record < PATCH_RECORDS; ++record) {
        links[record] = PatchLink{0, 0, 0, 0, 0, 0, -1};
    }
    for (const auto& [source, target] : cables) {
        // MME 0 to ASIO 2 fills links[0] and raises the count in links[10], as 2 * 4 + 2 = 10.
        // Nothing checks the range here, so ports and jacks must be 0 to 3.
        PatchLink& link = links[source.first * 4 + source.second];
        link.connected = 1;
        link.targetPort = target.first;
        link.targetSide = PATCH_SIDE_TARGET;
        link.targetJack = target.second;
        ++links[target.first * 4 + target.second].linkCount;
    }
}
