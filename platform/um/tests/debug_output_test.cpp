// OutputDebugString reaches the machine's debug output as DbgPrint's text.
#include <windows.h>

#include <sim/debug_output.h>

#include <gtest/gtest.h>

#include "case_name.h"

#include <string>

namespace {

constexpr uint32_t kDefaultComponent = 101;
constexpr uint32_t kInfoLevel = 3;

std::vector<std::string> Texts()
{
    std::vector<std::string> texts;
    for (const sim::DebugLine& line : sim::DebugLines()) {
        EXPECT_EQ(line.componentId, kDefaultComponent);
        EXPECT_EQ(line.level, kInfoLevel);
        texts.push_back(line.text);
    }
    return texts;
}

using Lines = std::vector<std::string>;

TEST(OutputDebugString, AnsiTextIsOneLinePerLineEndUnderDbgPrintsComponentAndLevel)
{
    OutputDebugStringA("first\nsecond");
    OutputDebugStringA(" continued\n");
    EXPECT_EQ(Texts(), (Lines{"first", "second continued"}));
}

TEST(OutputDebugString, NullTextIsIgnored)
{
    OutputDebugStringA(nullptr);
    OutputDebugStringW(nullptr);
    EXPECT_TRUE(sim::DebugLines().empty());
}

struct WideCase
{
    const char* name;
    const WCHAR* text;
    const char* expected; // in code page 1252
};
Q57_PRINT_CASE_AS_NAME(WideCase)

class WideText : public testing::TestWithParam<WideCase>
{
};

TEST_P(WideText, IsConvertedToTheSystemCodePage)
{
    OutputDebugStringW(GetParam().text);
    EXPECT_EQ(Texts(), (Lines{GetParam().expected}));
}

INSTANTIATE_TEST_SUITE_P(
    OutputDebugStringW, WideText,
    testing::Values(WideCase{"ascii", L"gain -6.5dB", "gain -6.5dB"},
                    WideCase{"latin1", L"\u00e9t\u00e9 \u00b1", "\xe9t\xe9 \xb1"},
                    WideCase{"upper_half", L"\u20ac \u2018x\u2019\u0081", "\x80 \x91x\x92\x81"},
                    WideCase{"outside", L"\u4e2d\u2603", "??"}),
    sim::CaseName());

TEST(OutputDebugString, WideMacroFollowsUnicode)
{
    OutputDebugString(L"panel\n");
    EXPECT_EQ(Texts(), (Lines{"panel"}));
}

} // namespace
