#include <sim/machine.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using testing::ElementsAre;
using testing::UnorderedElementsAre;

// Parts of three layers added out of layer order, as static registration in
// different translation units may add them.
std::vector<std::string> g_events;
bool g_gadgetLeaks = false;

void ResetGui()
{
    g_events.push_back("reset gui");
}
void ResetKmFirst()
{
    g_events.push_back("reset km first");
}
void ResetKmSecond()
{
    g_events.push_back("reset km second");
}
void CheckGui(std::vector<std::string>& problems)
{
    if (g_gadgetLeaks) {
        problems.push_back("gui gadget leaked");
    }
}
void CheckKm(std::vector<std::string>& problems)
{
    if (g_gadgetLeaks) {
        problems.push_back("km block leaked");
    }
}

const bool g_partsAdded = [] {
    sim::AddMachinePart({"test gui", sim::MachineLayer::Gui, &ResetGui, &CheckGui});
    sim::AddMachinePart({"test km first", sim::MachineLayer::Km, &ResetKmFirst, &CheckKm});
    sim::AddMachinePart({"test km second", sim::MachineLayer::Km, &ResetKmSecond, nullptr});
    return true;
}();

TEST(MachineParts, ResetRunsTheHighestLayerFirstAndLaterPartsOfALayerFirst)
{
    g_events.clear();
    sim::ResetMachine();
    EXPECT_THAT(g_events, ElementsAre("reset gui", "reset km second", "reset km first"));
}

TEST(MachineParts, BasePartsAreResetLast)
{
    const std::vector<std::string> order = sim::MachinePartsInResetOrder();
    ASSERT_EQ(order.size(), 6u);
    EXPECT_THAT(std::vector<std::string>(order.begin(), order.begin() + 3),
                ElementsAre("test gui", "test km second", "test km first"));
    EXPECT_THAT(std::vector<std::string>(order.begin() + 3, order.end()),
                UnorderedElementsAre("clock", "debug output", "registry"));
}

TEST(MachineParts, ProblemsComeLowestLayerFirst)
{
    g_gadgetLeaks = true;
    const std::vector<std::string> problems = sim::MachineProblems();
    g_gadgetLeaks = false;
    EXPECT_THAT(problems, ElementsAre("km block leaked", "gui gadget leaked"));
    EXPECT_TRUE(sim::MachineProblems().empty());
}

} // namespace
