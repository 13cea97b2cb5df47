// The engine routes what the patch-bay writes: the cables every gesture of
// the popup leaves and those of random edit sequences, applied to the
// engine as a settings write applies them (link check, input sources) and
// heard at the client inputs.
#include "USBdrv/engine/tests/EngineFixture.h"
#include "controls/patchbay/PatchLinks.h"
#include "controls/patchbay/tests/PatchGestures.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

namespace {

constexpr uint32_t OUT = DRVDIR_OUTPUT;
constexpr uint32_t IN = DRVDIR_INPUT;
constexpr uint32_t kFrames = 64;
constexpr int TARGET = PATCH_SIDE_TARGET;

int Port(DrvClientKind kind)
{
    return static_cast<int>(kind);
}

using Jack = CableEnd;
using Cables = CableSet;

Jack J(DrvClientKind kind, int jack)
{
    return Jack{Port(kind), jack};
}

class PatchEngineTest : public EngineTest
{
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        ASSERT_EQ(m_engine.SetLatency(kFrames), STATUS_SUCCESS);
        for (PatchLink& link : m_block.links) {
            link = PatchLink{0, 0, 0, 0, 0, 0, -1};
        }
        // Every MME and ASIO channel both ways; the first enable starts the
        // streams and empties the rings, so the ASIO pre-roll comes after.
        for (DrvClientKind kind : {MME, ASIO}) {
            Enable(kind, OUT, DRV_CHANNEL_MASK_ALL);
            Enable(kind, IN, DRV_CHANNEL_MASK_ALL);
        }
        PassAsioPreRoll();
    }

    // The panel's block as a settings write leaves it in the engine.
    void SendBlock()
    {
        ChangeSettings([&](DrvSetBlock& block) {
            std::memcpy(block.links, m_block.links, sizeof(m_block.links));
        });
    }

    static int32_t OutputSample(DrvClientKind kind, int channel, uint32_t frame)
    {
        return Sample(static_cast<uint32_t>(Port(kind) * 4 + channel), frame);
    }

    // One period: every MME and ASIO output plays its own ramp, the hardware
    // inputs theirs, and every MME and ASIO input is read back.
    std::map<Jack, std::vector<int32_t>> RunPeriod()
    {
        std::vector<int32_t> mme;
        std::vector<int32_t> asio;
        for (uint32_t f = 0; f < kFrames; ++f) {
            for (int c = 0; c < 4; ++c) {
                mme.push_back(OutputSample(MME, c, f));
                asio.push_back(OutputSample(ASIO, c, f));
            }
        }
        Push(AttachRenderRing(0, 4), mme);
        Push(&m_engine.m_asioRing, asio);
        std::map<Jack, int32_t*> inputs;
        for (DrvClientKind kind : {MME, ASIO}) {
            for (int c = 0; c < 4; ++c) {
                const uint32_t channel = static_cast<uint32_t>(c);
                int32_t* buffer = RegisterBuffer(kind, IN, channel, 0, kFrames, 1);
                // Periods alternate between the ASIO halves; one buffer serves both.
                m_engine.SetClientBuffer(kind, IN, channel, 1, buffer, 1);
                inputs[J(kind, c)] = buffer;
            }
        }
        Mix(kFrames);
        PushInputFrames(0, kFrames);
        Distribute();
        std::map<Jack, std::vector<int32_t>> heard;
        for (const auto& [jack, buffer] : inputs) {
            heard[jack] = Column(buffer, 1, kFrames);
        }
        return heard;
    }

    // What each client input should hear with these cables: its own
    // hardware input (or silence) when no cable ends there, else the sum
    // of the client outputs cabled to it and the hardware input of the
    // last hardware jack cabled to it, unless that input has its number.
    static std::vector<int32_t> Expected(const Cables& cables, Jack input)
    {
        std::vector<int64_t> sum(kFrames, 0);
        bool reached = false;
        int hardware = -1;
        for (const auto& [source, target] : cables) {
            if (target != input) {
                continue;
            }
            reached = true;
            if (source.first == Port(INPUT)) {
                hardware = source.second & 1;
            } else if (source.first != Port(MMEDOLBY)) {
                for (uint32_t f = 0; f < kFrames; ++f) {
                    sum[f] +=
                        OutputSample(static_cast<DrvClientKind>(source.first), source.second, f);
                }
            }
        }
        if (!reached) {
            hardware = input.second < 2 ? input.second : -1;
        }
        std::vector<int32_t> samples(kFrames);
        for (uint32_t f = 0; f < kFrames; ++f) {
            const int64_t own = hardware >= 0 ? InputSample(static_cast<uint32_t>(hardware), f) : 0;
            samples[f] =
                static_cast<int32_t>(std::clamp<int64_t>(sum[f] + own, INT32_MIN, INT32_MAX));
        }
        return samples;
    }

    void ExpectRecordsAndRouting(const Cables& cables)
    {
        for (int p = 0; p < 4; ++p) {
            for (int j = 0; j < 4; ++j) {
                const PatchLink& link = m_block.links[p * 4 + j];
                const auto cable = cables.find(Jack{p, j});
                EXPECT_EQ(link.connected, cable != cables.end() ? 1 : 0) << "record " << p * 4 + j;
                if (cable != cables.end()) {
                    EXPECT_EQ(Jack(link.targetPort, link.targetJack), cable->second);
                    EXPECT_EQ(link.targetSide, TARGET);
                }
                const auto ending = std::count_if(cables.begin(), cables.end(), [&](const auto& c) {
                    return c.second == Jack{p, j};
                });
                EXPECT_EQ(link.linkCount, ending) << "count of record " << p * 4 + j;
            }
        }
        ExpectRouting(cables);
    }

    void ExpectRouting(const Cables& cables)
    {
        SendBlock();
        const auto heard = RunPeriod();
        for (const auto& [input, samples] : heard) {
            EXPECT_EQ(samples, Expected(cables, input))
                << "input " << input.second << " of port " << input.first;
        }
    }

    DrvSetBlock m_block{};
    CPatchLinks m_links{m_block.links, 4, 4};
};

class PatchEngineRouting : public PatchEngineTest,
                           public ::testing::WithParamInterface<PatchGesture>
{
};

// The records each gesture of the popup leaves: client inputs hear what the
// cables bring.
TEST_P(PatchEngineRouting, ClientInputsHearWhatTheCablesOfTheGestureBring)
{
    WriteCables(m_block.links, GetParam().after);
    ExpectRouting(GetParam().after);
}

INSTANTIATE_TEST_SUITE_P(Gestures, PatchEngineRouting, ::testing::ValuesIn(PatchGestures()),
                         [](const ::testing::TestParamInfo<PatchGesture>& info) {
                             return info.param.name;
                         });

// Random edits against a plain map of cables: the records, the counts and
// what the engine routes follow the map after every few edits.
TEST_F(PatchEngineTest, RandomEditsKeepRecordsCountsAndRoutingTogether)
{
    std::mt19937 random(7);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    const DrvClientKind sources[] = {MME, ASIO, INPUT};
    const DrvClientKind targets[] = {MME, ASIO};
    Cables cables;
    for (int round = 0; round < 12 && !HasFailure(); ++round) {
        for (int edit = 0; edit < 6; ++edit) {
            const DrvClientKind kind = sources[pick(3)];
            // The hardware jacks of the layout are 0 and 1.
            const Jack source2 = J(kind, kind == INPUT ? pick(2) : pick(4));
            Jack target = J(targets[pick(2)], pick(4));
            // A hardware input onto the input of its own number has its own
            // test below.
            if (kind == INPUT && target.second == source2.second) {
                target.second += 2;
            }
            switch (pick(3)) {
            case 0:
                m_links.Connect(target.first, TARGET, target.second, source2.first, source2.second);
                cables[source2] = target;
                break;
            case 1:
                m_links.Disconnect(source2.first, source2.second);
                cables.erase(source2);
                break;
            default: {
                m_links.DisconnectTarget(target.first, TARGET, target.second);
                // The first cable in scan order: lowest port, then jack.
                const auto first = std::find_if(cables.begin(), cables.end(),
                                                [&](const auto& c) { return c.second == target; });
                if (first != cables.end()) {
                    cables.erase(first);
                }
                break;
            }
            }
        }
        ExpectRecordsAndRouting(cables);
    }
}

// A hardware jack cabled to the client input of its own number brings that
// hardware input, as any other cable from it would: the cable is heard, not
// turned into silence.
TEST_F(PatchEngineTest, AHardwareInputOntoTheInputOfItsOwnNumberIsHeard)
{
    m_links.Connect(Port(ASIO), TARGET, 0, Port(INPUT), 0);
    ExpectRecordsAndRouting({{J(INPUT, 0), J(ASIO, 0)}});
}

// A stored record whose target lies outside the ports: the engine's link
// check sends it to port 0 and the source's own jack, and the counts the
// patch-bay keeps say the same after its next edit.
TEST_F(PatchEngineTest, CountsAgreeWithTheEngineForARecordStoredOutOfRange)
{
    m_block.links[Port(ASIO) * 4 + 1] = PatchLink{1, 0, 7, TARGET, 9, 0, -1};
    m_links.Connect(Port(ASIO), TARGET, 3, Port(MME), 0);

    EXPECT_EQ(m_block.links[1].linkCount, 1) << "MME jack 1, where the engine routes it";
    SendBlock();
    const auto heard = RunPeriod();
    std::vector<int32_t> routed(kFrames);
    for (uint32_t f = 0; f < kFrames; ++f) {
        routed[f] = OutputSample(ASIO, 1, f);
    }
    EXPECT_EQ(heard.at(J(MME, 1)), routed);
}

} // namespace
