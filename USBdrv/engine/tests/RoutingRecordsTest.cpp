/*
 * Checks two static passes over the patch links of a settings block, with no engine started.
 * CheckLinks gets a zeroed block with one link put in and must bring its target and input source
 * into range. UpdateInputSources gets a block of cables and must derive, for each record, which
 * hardware input feeds it. Both change the block in place, so each test builds a local one, calls
 * the pass and reads the links back.
 */
#include "USBdrv/engine/UsbCommon.h"
#include "USBdrv/engine/tests/PrintedParamName.h"

#include <gtest/gtest.h>

#include <ostream>
#include <utility>
#include <vector>

namespace {

struct LinkCase
{
    uint32_t record;
    PatchLink stored;
    // The whole link after the pass, with the fields that must stay included. In record 6, port 7
    // becomes 0 and jack 5 becomes 2, the record's own jack (6 = 1 * 4 + 2), while targetSide 9 is
    // kept. An input source of -1, 0 or 1 stays; 2, -2 and INT32_MAX become -1.
    PatchLink checked;
};

// GoogleTest finds this by its signature, and PrintedParamName builds the case name from the text,
// so two cases must not print alike. Record 13 becomes record_13_port_Minus1_jack_Minus4_source_1.
void PrintTo(const LinkCase& c, std::ostream* os)
{
    *os << "record " << c.record << " port " << c.stored.targetPort << " jack "
        << c.stored.targetJack << " source " << c.stored.inputSource;
}

class CheckLinksTest : public ::testing::TestWithParam<LinkCase>
{
};

TEST_P(CheckLinksTest, BringsTargetsAndInputSourcesIntoRange)
{
    const LinkCase& c = GetParam();
    DrvSetBlock block{};
    block.links[c.record] = c.stored;

    CUsbCommon::CheckLinks(&block);

    const PatchLink& link = block.links[c.record];
    EXPECT_EQ(c.checked.connected, link.connected);
    EXPECT_EQ(c.checked.linkCount, link.linkCount);
    EXPECT_EQ(c.checked.targetPort, link.targetPort);
    EXPECT_EQ(c.checked.targetSide, link.targetSide);
    EXPECT_EQ(c.checked.targetJack, link.targetJack);
    EXPECT_EQ(c.checked.portMute, link.portMute);
    EXPECT_EQ(c.checked.inputSource, link.inputSource);
}

// Fields: connected, linkCount, targetPort, targetSide, targetJack, portMute, inputSource.
INSTANTIATE_TEST_SUITE_P(
    Records, CheckLinksTest,
    ::testing::Values(LinkCase{6, {1, 2, 7, 9, 5, 1, 0}, {1, 2, 0, 9, 2, 1, 0}},
                      LinkCase{13, {1, 0, -1, 0, -4, 0, 1}, {1, 0, 0, 0, 1, 0, 1}},
                      LinkCase{3, {1, 1, 3, 1, 3, 0, -1}, {1, 1, 3, 1, 3, 0, -1}},
                      LinkCase{8, {0, 1, 0, 0, 0, 0, 2}, {0, 1, 0, 0, 0, 0, -1}},
                      LinkCase{9, {0, 1, 0, 0, 1, 0, -2}, {0, 1, 0, 0, 1, 0, -1}},
                      LinkCase{0, {0, 1, 0, 0, 0, 0, INT32_MAX}, {0, 1, 0, 0, 0, 0, -1}}),
    PrintedParamName());

struct HardwareCable
{
    uint32_t jack;
    DrvClientKind targetPort;
    uint32_t targetJack;
};

struct SourcesCase
{
    const char* name;
    std::vector<HardwareCable> cables;
    // Record 10 is jack 2 of ASIO, port index 2 with four jacks to a port.
    std::vector<std::pair<uint32_t, int32_t>> sources; // record, inputSource; the rest -1
};

void PrintTo(const SourcesCase& c, std::ostream* os)
{
    if (c.cables.empty()) {
        *os << "no cables";
    }
    // The separator is chosen by comparing addresses with the first element, so the loop variable
    // must stay a reference.
    for (const HardwareCable& cable : c.cables) {
        *os << (&cable == &c.cables.front() ? "" : ", ") << "INPUT " << cable.jack << " to port "
            << KindIndex(cable.targetPort) << " jack " << cable.targetJack;
    }
}

class InputSourcesTest : public ::testing::TestWithParam<SourcesCase>
{
};

TEST_P(InputSourcesTest, TargetsOfHardwareJacksNameTheirInput)
{
    const SourcesCase& c = GetParam();
    DrvSetBlock block{};
    // 7 is no valid source, so a record the pass fails to write shows up in the comparison.
    for (PatchLink& link : block.links) {
        link.inputSource = 7;
    }
    // An output cable says nothing about hardware inputs.
    block.links[LinkIndex(DrvClientKind::MME, 1)] = PatchLink{1, 0, 2, 0, 1, 0, 7};
    for (const HardwareCable& cable : c.cables) {
        PatchLink& link = block.links[LinkIndex(DrvClientKind::INPUT, cable.jack)];
        link.connected = 1;
        link.targetPort = static_cast<int32_t>(KindIndex(cable.targetPort));
        link.targetJack = static_cast<int32_t>(cable.targetJack);
    }

    CUsbCommon::UpdateInputSources(&block);

    // The pass must reset the unlisted records to -1, among them the target of the MME cable
    // above.
    std::vector<int32_t> expected(ENGINE_ROUTING_SLOTS, -1);
    for (const auto& [record, source] : c.sources) {
        expected[record] = source;
    }
    std::vector<int32_t> actual;
    for (const PatchLink& link : block.links) {
        actual.push_back(link.inputSource);
    }
    EXPECT_EQ(expected, actual);
}

// Cables are taken in jack order: when INPUT 0 and 1 both go to ASIO jack 2, record 10 ends with
// 1. Jacks 2 and 3 give the sources 0 and 1 again, not 2 and 3.
INSTANTIATE_TEST_SUITE_P(
    Cables, InputSourcesTest,
    ::testing::Values(SourcesCase{"None", {}, {}},
                      SourcesCase{"TwoJacksToOneTargetLaterWins",
                                  {{0, DrvClientKind::ASIO, 2}, {1, DrvClientKind::ASIO, 2}},
                                  {{10, 1}}},
                      SourcesCase{"JacksTwoAndThreeAreInputsZeroAndOne",
                                  {{2, DrvClientKind::MME, 1}, {3, DrvClientKind::MME, 0}},
                                  {{1, 0}, {0, 1}}},
                      SourcesCase{"OwnNumber", {{0, DrvClientKind::MME, 0}}, {{0, 0}}}),
    [](const ::testing::TestParamInfo<SourcesCase>& info) { return info.param.name; });

} // namespace
