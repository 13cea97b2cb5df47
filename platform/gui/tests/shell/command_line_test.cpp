// CommandLineToArgvW's splitting rules, its one local block, and the local
// heap's leak check.
#include <platform/testmain/case_name.h>
#include <shellapi.h>
#include <sim/machine.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct SplitCase
{
    const char* name;
    const wchar_t* line;
    std::vector<std::wstring> args;
};
Q57_PRINT_CASE_AS_NAME(SplitCase)

class CommandLineSplitTest : public ::testing::TestWithParam<SplitCase>
{
};

std::vector<std::wstring> Split(const wchar_t* line)
{
    int count = -1;
    LPWSTR* argv = CommandLineToArgvW(line, &count);
    std::vector<std::wstring> args;
    if (argv == nullptr) {
        return args;
    }
    for (int i = 0; i < count; ++i) {
        args.emplace_back(argv[i]);
    }
    EXPECT_EQ(argv[count], nullptr);
    EXPECT_EQ(LocalFree(argv), nullptr);
    return args;
}

TEST_P(CommandLineSplitTest, GivesTheDocumentedArguments)
{
    EXPECT_EQ(Split(GetParam().line), GetParam().args);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, CommandLineSplitTest,
    ::testing::Values(
        SplitCase{"ProgramAlone", L"q57MZUSBPan.exe", {L"q57MZUSBPan.exe"}},
        SplitCase{"OneSwitch", L"q57MZUSBPan.exe /default", {L"q57MZUSBPan.exe", L"/default"}},
        SplitCase{"TrailingBlanksIgnored", L"pan.exe /default  ", {L"pan.exe", L"/default"}},
        SplitCase{"QuotedProgramKeepsBlanksAndBackslashes",
                  L"\"C:\\Program Files\\pan.exe\" a",
                  {L"C:\\Program Files\\pan.exe", L"a"}},
        SplitCase{"LeadingBlankMakesAnEmptyProgramName", L" /default", {L"", L"/default"}},
        SplitCase{"QuotedArgumentKeepsItsBlank", L"p \"a b\" c", {L"p", L"a b", L"c"}},
        SplitCase{"EvenBackslashesBeforeAQuoteHalveAndQuote", L"p a\\\\\"b c\"", {L"p", L"a\\b c"}},
        SplitCase{"OddBackslashesBeforeAQuoteMakeALiteralQuote", L"p a\\\"b", {L"p", L"a\"b"}},
        SplitCase{"BackslashesWithoutAQuoteStay", L"p a\\\\b\\", {L"p", L"a\\\\b\\"}},
        SplitCase{"DoubledQuoteInsideQuotesIsLiteral", L"p \"a\"\"b\"", {L"p", L"a\"b"}},
        SplitCase{"TabsSeparate", L"p\ta\tb", {L"p", L"a", L"b"}}),
    sim::CaseName());

TEST(CommandLineTest, AnEmptyLineGivesTheProgramPath)
{
    const std::vector<std::wstring> args = Split(L"");
    ASSERT_EQ(args.size(), 1u);
    EXPECT_FALSE(args[0].empty());
}

TEST(CommandLineTest, NoCountIsAnError)
{
    SetLastError(0);
    EXPECT_EQ(CommandLineToArgvW(L"p a", nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(LocalMemoryTest, ABlockNotFreedIsAProblemOfTheTest)
{
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(L"p a", &count);
    ASSERT_NE(argv, nullptr);
    bool reported = false;
    for (const std::string& problem : sim::MachineProblems()) {
        reported |= problem.find("LocalFree") != std::string::npos;
    }
    EXPECT_TRUE(reported);
    EXPECT_EQ(LocalFree(argv), nullptr);
    EXPECT_TRUE(sim::MachineProblems().empty());
}

TEST(LocalMemoryTest, FreeingTwiceFailsWithTheHandleBack)
{
    HLOCAL block = LocalAlloc(LPTR, 16);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(static_cast<BYTE*>(block)[15], 0);
    EXPECT_EQ(LocalFree(block), nullptr);
    SetLastError(0);
    EXPECT_EQ(LocalFree(block), block);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

} // namespace
