// The patch-bay's editing rules over the sixteen routing records: each rule
// on its own, the count invariant over random edit sequences, and records
// outside the layout or the table.
#include "controls/patchbay/PatchLinks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

// Drives CPatchLinks over the records inside a settings block and reads the results straight from
// that block. The fixture keeps a copy of the block from before the test, against which bytes that
// must not change are compared. Tests edit through m_links, look at single records through At, and
// recount the cables to check each linkCount. Some write records directly first, to start from
// states in which counts and cables disagree.
constexpr int MME = 0;
constexpr int MMEDOLBY = 1;
constexpr int ASIO = 2;
constexpr int INPUT = 3;
constexpr int TARGET = PATCH_SIDE_TARGET;

// A settings block whose every byte outside the records shows a write.
class PatchLinksTest : public ::testing::Test
{
protected:
    // The copy is taken last, after the fill and the record reset, so that a test may compare the
    // whole block with it and not only the bytes outside the records.
    PatchLinksTest()
    {
        std::memset(&m_block, 0xA5, sizeof(m_block));
        for (PatchLink& link : m_block.links) {
            link = PatchLink{0, 0, 0, 0, 0, 0, -1};
        }
        std::memcpy(&m_pristine, &m_block, sizeof(m_block));
    }

    // Unlike Record, this does no range check. ASIO jack 2 is links[10].
    PatchLink& At(int port, int jack) { return m_block.links[port * 4 + jack]; }

    // Bytes of the block before and after the records are as they were.
    bool OutsideUntouched() const
    {
        const auto* now = reinterpret_cast<const unsigned char*>(&m_block);
        const auto* then = reinterpret_cast<const unsigned char*>(&m_pristine);
        // The records are cut out of the comparison: one memcmp covers the bytes up to their
        // offset, the other runs from their end to the end of the block.
        const size_t begin = offsetof(DrvSetBlock, links);
        const size_t end = begin + sizeof(m_block.links);
        return std::memcmp(now, then, begin) == 0 &&
               std::memcmp(now + end, then + end, sizeof(m_block) - end) == 0;
    }

    // linkCount of every record against the cables that end at its jack.
    void ExpectCountsMatchCables()
    {
        for (int p = 0; p < 4; ++p) {
            for (int j = 0; j < 4; ++j) {
                int cables = 0;
                // Counted from the source side, since a cable is stored in its source's record
                // alone. The stored targetSide is not looked at, so a connected record counts
                // whichever side it names.
                for (const PatchLink& link : m_block.links) {
                    cables += link.connected != 0 && link.targetPort == p && link.targetJack == j;
                }
                EXPECT_EQ(At(p, j).linkCount, cables) << "target jack " << j << " of port " << p;
            }
        }
    }

    DrvSetBlock m_block;
    DrvSetBlock m_pristine;
    // Works on the records inside m_block, so edits show up there at once, and values a test
    // writes through At are what the next edit sees.
    CPatchLinks m_links{m_block.links, 4, 4};
};

TEST_F(PatchLinksTest, ConnectWritesTheSourceRecordAndCountsAtTheTarget)
{
    // These values differ from the fixture's 0 and -1, so a Connect that reset either field would
    // be noticed.
    At(MME, 1).portMute = 1;
    At(MME, 1).inputSource = 0;
    // The target comes first (port, side, jack) and the source second (port, jack).
    m_links.Connect(ASIO, TARGET, 2, MME, 1);

    const PatchLink& source = At(MME, 1);
    EXPECT_EQ(source.connected, 1);
    EXPECT_EQ(source.targetPort, ASIO);
    EXPECT_EQ(source.targetSide, TARGET);
    EXPECT_EQ(source.targetJack, 2);
    EXPECT_EQ(source.portMute, 1) << "left alone";
    EXPECT_EQ(source.inputSource, 0) << "left alone";
    EXPECT_EQ(At(ASIO, 2).linkCount, 1);
    ExpectCountsMatchCables();
    EXPECT_TRUE(OutsideUntouched());
}

// A source record has room for one target, so the second Connect has to take the first cable off
// ASIO 0's count as well as add one at MME 3.
TEST_F(PatchLinksTest, ACableToASourceThatHasOneReplacesIt)
{
    m_links.Connect(ASIO, TARGET, 0, INPUT, 1);
    m_links.Connect(MME, TARGET, 3, INPUT, 1);

    EXPECT_EQ(At(INPUT, 1).targetPort, MME);
    EXPECT_EQ(At(INPUT, 1).targetJack, 3);
    EXPECT_EQ(At(ASIO, 0).linkCount, 0) << "the old target lost its cable";
    EXPECT_EQ(At(MME, 3).linkCount, 1);
    ExpectCountsMatchCables();
}

TEST_F(PatchLinksTest, DisconnectClearsTheCableButKeepsMuteAndInputSource)
{
    m_links.Connect(MME, TARGET, 2, ASIO, 0);
    At(ASIO, 0).portMute = 1;
    At(ASIO, 0).inputSource = 1;
    m_links.Disconnect(ASIO, 0);

    EXPECT_EQ(At(ASIO, 0).connected, 0);
    EXPECT_EQ(At(ASIO, 0).targetPort, 0);
    EXPECT_EQ(At(ASIO, 0).targetSide, 0);
    EXPECT_EQ(At(ASIO, 0).targetJack, 0);
    EXPECT_EQ(At(ASIO, 0).portMute, 1);
    EXPECT_EQ(At(ASIO, 0).inputSource, 1);
    EXPECT_EQ(At(MME, 2).linkCount, 0);
}

TEST_F(PatchLinksTest, RemovingFromAJackWithoutCablesNeverCountsBelowZero)
{
    // Both ways of removing run several times, so a count lowered without a cable would drift
    // further below zero with each round.
    for (int i = 0; i < 3; ++i) {
        m_links.Disconnect(MME, 0);
        m_links.DisconnectTarget(MME, TARGET, 0);
    }
    EXPECT_EQ(At(MME, 0).linkCount, 0);
    EXPECT_EQ(std::memcmp(&m_block, &m_pristine, sizeof(m_block)), 0) << "nothing changed";
}

TEST_F(PatchLinksTest, DisconnectTargetTakesTheFirstCableInScanOrder)
{
    // The cables are made in another order than the scan: INPUT 0 is record 12, MME 3 is record 3
    // and ASIO 2 is record 10. Finding MME 3 shows that the lowest record wins, not the oldest or
    // newest cable.
    m_links.Connect(ASIO, TARGET, 1, INPUT, 0);
    m_links.Connect(ASIO, TARGET, 1, MME, 3);
    m_links.Connect(ASIO, TARGET, 1, ASIO, 2);
    int port = -1;
    int jack = -1;
    ASSERT_TRUE(m_links.FindLinkTo(ASIO, TARGET, 1, port, jack));
    EXPECT_EQ(port, MME);
    EXPECT_EQ(jack, 3);

    m_links.DisconnectTarget(ASIO, TARGET, 1);

    EXPECT_EQ(At(MME, 3).connected, 0);
    EXPECT_EQ(At(ASIO, 2).connected, 1);
    EXPECT_EQ(At(INPUT, 0).connected, 1);
    EXPECT_EQ(At(ASIO, 1).linkCount, 2);
    EXPECT_FALSE(m_links.FindLinkTo(ASIO, PATCH_SIDE_SOURCE, 1, port, jack)) << "side counts";
}

TEST_F(PatchLinksTest, ClearAllLeavesZerosAndNoInputSourceInEveryRecord)
{
    m_links.Connect(MME, TARGET, 0, INPUT, 0);
    // Mutes and an input source are set on records with and without a cable, since ClearAll resets
    // these fields too, while Disconnect keeps them.
    At(MME, 0).portMute = 1;
    At(ASIO, 0).portMute = 1;
    At(MMEDOLBY, 2).inputSource = 1;

    m_links.ClearAll();

    const PatchLink cleared{0, 0, 0, 0, 0, 0, -1};
    for (const PatchLink& link : m_block.links) {
        EXPECT_EQ(std::memcmp(&link, &cleared, sizeof(link)), 0);
    }
    EXPECT_TRUE(OutsideUntouched());
}

TEST_F(PatchLinksTest, AStoredCountThatDisagreesWithTheCablesIsRepairedByTheNextEdit)
{
    // Two cables into MME jack 2, the count saying five; MME jack 3 counting
    // a cable that is not there.
    At(MME, 0) = PatchLink{1, 0, MME, TARGET, 2, 0, -1};
    At(ASIO, 0) = PatchLink{1, 0, MME, TARGET, 2, 0, -1};
    At(MME, 2).linkCount = 5;
    At(MME, 3).linkCount = -2;

    // Lowering the stored count by one would give 4 at MME 2 and leave -2 at MME 3. The expected 1
    // and 0 are reached only if the edit recounts the cables, also for a jack it did not touch.
    m_links.Disconnect(ASIO, 0);

    EXPECT_EQ(At(MME, 2).linkCount, 1);
    EXPECT_EQ(At(MME, 3).linkCount, 0);
    ExpectCountsMatchCables();
}

TEST_F(PatchLinksTest, RecordsOutsideTheSixteenAreNeitherWrittenNorCounted)
{
    // Source port, source jack, target port and target jack each go out of range in turn. A bad
    // target must leave the valid source record unwritten too.
    m_links.Connect(MME, TARGET, 0, PATCH_PORTS, 2);
    m_links.Connect(MME, TARGET, 1, MME, 4);
    m_links.Connect(PATCH_PORTS, TARGET, 0, MME, 2);
    m_links.Connect(MME, TARGET, -1, MME, 2);
    m_links.Disconnect(-1, 0);
    m_links.Disconnect(PATCH_PORTS, 1);

    EXPECT_EQ(std::memcmp(&m_block, &m_pristine, sizeof(m_block)), 0);
    EXPECT_EQ(m_links.Record(PATCH_PORTS, 0), nullptr);
    // Port 0 with jack 4 would compute index 4, which lies in the table but belongs to MMEDOLBY
    // jack 0, so the jack needs a limit of its own.
    EXPECT_EQ(m_links.Record(MME, 4), nullptr);
    EXPECT_EQ(m_links.Record(INPUT, 3), &At(INPUT, 3));
}

TEST_F(PatchLinksTest, WiderPortsOfTheSimpleModelStopAtTheEndOfTheTable)
{
    // Five records per port: port 3's block would start at record 15.
    CPatchLinks wide(m_block.links, 5, 5);
    EXPECT_EQ(wide.Record(ASIO, 4), &m_block.links[14]);
    EXPECT_EQ(wide.Record(INPUT, 0), &m_block.links[15]);
    EXPECT_EQ(wide.Record(INPUT, 1), nullptr);

    // Source INPUT 4 would be record 3 * 5 + 4 = 19, past the table. The next cable uses the last
    // two records, 15 for its source and 14 for its count.
    wide.Connect(INPUT, TARGET, 0, INPUT, 4);
    wide.Connect(ASIO, TARGET, 4, INPUT, 0);
    wide.ClearAll();
    EXPECT_TRUE(OutsideUntouched());
    EXPECT_EQ(m_block.links[15].inputSource, -1);
}

// Random presses of the editing rules, from stored records whose counts
// disagree with their cables: after every edit each count equals the
// cables that end at its jack, and nothing outside the records is written.
TEST_F(PatchLinksTest, CountsFollowTheCablesThroughRandomEditSequences)
{
    // The fixed seed makes a failure repeatable with the same build. Between compilers the
    // sequence may differ, as the order in which one call's arguments are picked is unspecified.
    std::mt19937 random(20240517);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    for (int round = 0; round < 200; ++round) {
        for (PatchLink& link : m_block.links) {
            link = PatchLink{pick(2), pick(7) - 2, pick(4), pick(2), pick(4), pick(2), pick(3) - 1};
        }
        m_links.Disconnect(pick(4), pick(4)); // the first edit repairs the counts
        ExpectCountsMatchCables();
        for (int edit = 0; edit < 40; ++edit) {
            switch (pick(5)) {
            case 0: m_links.Connect(pick(4), TARGET, pick(4), pick(4), pick(4)); break;
            case 1: m_links.Disconnect(pick(4), pick(4)); break;
            case 2: m_links.DisconnectTarget(pick(4), pick(2), pick(4)); break;
            case 3:
                // Picks from -1 to 4, so each port and jack can fall one step outside 0 to 3 on
                // either side.
                m_links.Connect(pick(6) - 1, TARGET, pick(6) - 1, pick(6) - 1, pick(6) - 1);
                break;
            default:
                // Clears in about one edit out of fifty, as an emptied table leaves the other
                // rules little to work on. Otherwise this edit does nothing.
                if (pick(10) == 0) {
                    m_links.ClearAll();
                }
                break;
            }
            ExpectCountsMatchCables();
            ASSERT_TRUE(OutsideUntouched());
            // The EXPECT checks in the helper do not end the test, so this stops at the first bad
            // edit instead of reporting every later one.
            if (HasFailure()) {
                return;
            }
        }
    }
}

} // namespace
