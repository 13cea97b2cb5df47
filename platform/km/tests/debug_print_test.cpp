/*
 * Prints through DbgPrint and DbgPrintEx and compares what the simulator captured with the
 * expected lines, component ids and levels. Plain tests cover how messages are split into lines,
 * continued and echoed. The table of format cases goes through Printed, which clears the capture,
 * prints once and hands back the single resulting line.
 */
#include <wdm.h>

#include <sim/debug_output.h>

#include <gtest/gtest.h>

#include "case_name.h"

#include <climits>

namespace {

// ASSERT macros cannot be used in a function that returns a value, so a wrong count is recorded
// with EXPECT. The empty fallback then keeps back() away from an empty vector.
std::string OnlyLine()
{
    const std::vector<sim::DebugLine> lines = sim::DebugLines();
    EXPECT_EQ(lines.size(), 1u);
    return lines.empty() ? std::string() : lines.back().text;
}

TEST(DebugPrint, CapturesLinesWithComponentAndLevel)
{
    DbgPrintEx(DPFLTR_IHVAUDIO_ID, DPFLTR_ERROR_LEVEL, "ASIO buffer empty\n");
    // One message holding two line ends becomes two entries, which share the component and level
    // of the call. The line ends themselves are not stored.
    DbgPrint("two\nlines\n");
    const std::vector<sim::DebugLine> lines = sim::DebugLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].componentId, 79u);
    EXPECT_EQ(lines[0].level, 0u);
    EXPECT_EQ(lines[0].text, "ASIO buffer empty");
    EXPECT_EQ(lines[1].componentId, static_cast<ULONG>(DPFLTR_DEFAULT_ID));
    EXPECT_EQ(lines[1].level, static_cast<ULONG>(DPFLTR_INFO_LEVEL));
    EXPECT_EQ(lines[1].text, "two");
    EXPECT_EQ(lines[2].text, "lines");

    sim::ClearDebugOutput();
    EXPECT_TRUE(sim::DebugLines().empty());
}

TEST(DebugPrint, AMessageWithoutLineEndIsContinued)
{
    DbgPrintEx(DPFLTR_IHVAUDIO_ID, 0, "Mix: ");
    EXPECT_EQ(OnlyLine(), "Mix: "); // visible before its end arrives
    DbgPrintEx(DPFLTR_IHVAUDIO_ID, 0, "SetMME_Volume OFF\n");
    EXPECT_EQ(OnlyLine(), "Mix: SetMME_Volume OFF");
}

TEST(DebugPrint, EchoCopiesMessagesToStderr)
{
    testing::internal::CaptureStderr();
    DbgPrintEx(DPFLTR_IHVAUDIO_ID, 0, "quiet\n");
    sim::EchoDebugOutput(true);
    DbgPrintEx(DPFLTR_IHVAUDIO_ID, 0, "loud\n");
    sim::EchoDebugOutput(false);
    // Only the message printed while the echo was on reaches stderr, prefixed with its component
    // and level. Both messages are captured regardless of the echo.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[DbgPrint 79/0] loud\n");
    EXPECT_EQ(sim::DebugLines().size(), 2u);
}

TEST(DebugPrint, ReturnsSuccess)
{
    EXPECT_EQ(static_cast<NTSTATUS>(DbgPrint("x")), STATUS_SUCCESS);
}

struct FormatCase
{
    const char* name;
    // A plain function pointer lets each case pass its own argument types to Printed. The lambdas
    // must capture nothing to convert to it.
    std::string (*print)();
    const char* expected;
};

// Clearing first makes OnlyLine see this message alone. The formats carry no line end, which works
// because an unfinished line is already visible.
template <typename... Args> std::string Printed(const char* format, Args... args)
{
    sim::ClearDebugOutput();
    DbgPrintEx(DPFLTR_IHVDRIVER_ID, DPFLTR_TRACE_LEVEL, format, args...);
    return OnlyLine();
}

Q57_PRINT_CASE_AS_NAME(FormatCase)

class DebugPrintFormat : public testing::TestWithParam<FormatCase>
{
};

TEST_P(DebugPrintFormat, FollowsTheKernelDialect)
{
    EXPECT_EQ(GetParam().print(), GetParam().expected);
}

// Lives at namespace scope so that the captureless lambdas below can name it.
const WCHAR kWide[] = L"Wave1";

// Length modifiers cut the value before it is printed: %hhu keeps the low 8 bits of 300, which is
// 300 - 256 = 44, and %hx keeps the low 16 bits of 0x12345, which is 2345. In %6.3ws the precision
// cuts Wave1 to Wav and the width then pads it to six characters.
INSTANTIATE_TEST_SUITE_P(
    DebugPrint, DebugPrintFormat,
    testing::Values(
        FormatCase{"WideStringWs", [] { return Printed("name %ws!", kWide); }, "name Wave1!"},
        FormatCase{"WideStringCapitalS", [] { return Printed("%S", kWide); }, "Wave1"},
        FormatCase{"WideStringLs", [] { return Printed("%ls", kWide); }, "Wave1"},
        FormatCase{"WideStringPrecisionAndWidth", [] { return Printed("[%6.3ws]", kWide); },
                   "[   Wav]"},
        FormatCase{"NonAsciiWideStringAsUtf8", [] { return Printed("%ws", L"\u00e9"); },
                   "\xC3\xA9"},
        FormatCase{"NullStrings",
                   [] { return Printed("%s %ws", (const char*)nullptr, (const WCHAR*)nullptr); },
                   "(null) (null)"},
        FormatCase{"WideChar", [] { return Printed("%wc%C", L'a', L'b'); }, "ab"},
        FormatCase{"NarrowStringWithPrecision", [] { return Printed("%.3s|%-4s|", "abcdef", "x"); },
                   "abc|x   |"},
        FormatCase{
            "LongIs32Bits",
            [] { return Printed("%lu %ld %lx", ULONG(4000000000u), LONG(-5), ULONG(0xBEEF)); },
            "4000000000 -5 beef"},
        FormatCase{"I64AndLongLong",
                   [] {
                       // Values above 32 bits show that nothing is truncated: 1 << 40 is
                       // 1099511627776 and 1 << 33 is 8589934592.
                       return Printed("%I64u %lld %I64X", ULONGLONG(1) << 40, -(LONGLONG(1) << 33),
                                      ULONG64(0xABCDEF0123ull));
                   },
                   "1099511627776 -8589934592 ABCDEF0123"},
        FormatCase{"PointerSized", [] { return Printed("%Iu %zu", SIZE_T(1) << 36, SIZE_T(7)); },
                   "68719476736 7"},
        FormatCase{"ShortAndChar", [] { return Printed("%hd %hhu %hx", -2, 300, 0x12345); },
                   "-2 44 2345"},
        FormatCase{"FlagsWidthPrecision",
                   [] { return Printed("%08X|%-5d|%+d|%.4u|%*d", 0xABCu, 42, 7, 5u, 4, 3); },
                   "00000ABC|42   |+7|0005|   3"},
        FormatCase{"PointerAs16HexDigits",
                   [] { return Printed("%p", reinterpret_cast<void*>(0x1234abcdull)); },
                   "000000001234ABCD"},
        FormatCase{"CharAndPercent", [] { return Printed("%c%%", 'z'); }, "z%"}),
    sim::CaseName());

// Wide-character conversions are allowed only at PASSIVE_LEVEL in the kernel, so this test keeps
// to narrow ones.
TEST(DebugPrint, NarrowConversionsWorkAtDispatchLevel)
{
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    DbgPrintEx(DPFLTR_IHVAUDIO_ID, 0, "%s %u\n", "rate", 48000u);
    KeLowerIrql(old);
    EXPECT_EQ(OnlyLine(), "rate 48000");
}

} // namespace
