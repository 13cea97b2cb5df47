// Counted Unicode strings: lengths in bytes, truncation to the destination,
// termination only where there is room, comparison with and without case.
#include <wdm.h>

#include <gtest/gtest.h>

#include "case_name.h"

#include <cwchar>
#include <string>

namespace {

// Drives the Rtl routines that initialise, copy, append and compare counted strings, and checks
// both the text and the characters behind it. Destination supplies a prefilled buffer for the
// copies and appends, and TextOf reads a result by its Length alone, so a terminator has no
// influence on text comparisons. Copying and comparing run over tables of named cases, while the
// other tests walk through one sequence each.
std::wstring TextOf(const UNICODE_STRING& string)
{
    return std::wstring(string.Buffer, string.Length / sizeof(WCHAR));
}

// A destination of `chars` characters, filled with '#' so that a missing or
// extra terminator shows.
struct Destination
{
    // Storage holds one character more than MaximumLength admits, so a test can look just past the
    // end: with 6 characters, storage[6] must still be '#' after a full copy.
    explicit Destination(USHORT chars) : storage(chars + 1, L'#')
    {
        // Buffer points into this object's own storage, so a copied Destination would still refer
        // to the storage of the original.
        string.Buffer = storage.data();
        string.Length = 0;
        string.MaximumLength = static_cast<USHORT>(chars * sizeof(WCHAR));
    }
    std::wstring storage;
    UNICODE_STRING string;
};

TEST(UnicodeString, InitCountsBytesWithoutAndWithTheTerminator)
{
    UNICODE_STRING string;
    RtlInitUnicodeString(&string, L"Mixer");
    EXPECT_EQ(string.Length, 5 * sizeof(WCHAR));
    EXPECT_EQ(string.MaximumLength, 6 * sizeof(WCHAR));
    EXPECT_EQ(TextOf(string), L"Mixer");

    RtlInitUnicodeString(&string, nullptr);
    EXPECT_EQ(string.Length, 0);
    EXPECT_EQ(string.MaximumLength, 0);
    EXPECT_EQ(string.Buffer, nullptr);

    const UNICODE_STRING constant = RTL_CONSTANT_STRING(L"Mixer");
    // `string` was just reset to length 0, so the sum is plainly five characters.
    EXPECT_EQ(constant.Length, string.Length + 5 * sizeof(WCHAR));
}

struct CopyCase
{
    const char* name;
    // Capacity in characters, with no extra place counted for a terminator.
    USHORT destinationChars;
    const wchar_t* expected;
    // Tells whether the character after the expected text is a null or still the '#' fill.
    bool terminated;
};

class CopyUnicodeString : public testing::TestWithParam<CopyCase>
{
};

Q57_PRINT_CASE_AS_NAME(CopyCase)

TEST_P(CopyUnicodeString, CopiesWhatFitsAndTerminatesWhereThereIsRoom)
{
    UNICODE_STRING source;
    RtlInitUnicodeString(&source, L"Device");
    Destination destination(GetParam().destinationChars);
    RtlCopyUnicodeString(&destination.string, &source);
    EXPECT_EQ(TextOf(destination.string), GetParam().expected);
    // Index of the first character behind the text. For "Short" it is 3, which is the spare
    // element outside MaximumLength but inside storage.
    const size_t end = std::wcslen(GetParam().expected);
    EXPECT_EQ(destination.storage[end], GetParam().terminated ? L'\0' : L'#');
}

// "Device" has six characters: 10 leave room for a terminator, 6 are filled exactly, 3 cut the
// text to "Dev", and 0 must leave the buffer untouched.
INSTANTIATE_TEST_SUITE_P(Rtl, CopyUnicodeString,
                         testing::Values(CopyCase{"Roomy", 10, L"Device", true},
                                         CopyCase{"Exact", 6, L"Device", false},
                                         CopyCase{"Short", 3, L"Dev", false},
                                         CopyCase{"Empty", 0, L"", false}),
                         sim::CaseName());

TEST(UnicodeString, CopyFromNothingEmptiesTheDestination)
{
    Destination destination(8);
    // A length other than zero is set first, or the check below would hold even if the copy did
    // nothing.
    destination.string.Length = 2 * sizeof(WCHAR);
    RtlCopyUnicodeString(&destination.string, nullptr);
    EXPECT_EQ(destination.string.Length, 0);
}

TEST(UnicodeString, AppendAddsWholeOrNothing)
{
    // Twelve characters make the sums work out: 5 + 3 = 8 fits with a terminator, 8 + 5 = 13 is
    // refused, and 8 + 4 = 12 fits exactly.
    Destination destination(12);
    UNICODE_STRING prefix;
    RtlInitUnicodeString(&prefix, L"Mixer");
    RtlCopyUnicodeString(&destination.string, &prefix);

    EXPECT_EQ(RtlAppendUnicodeToString(&destination.string, L"q57"), STATUS_SUCCESS);
    EXPECT_EQ(TextOf(destination.string), L"Mixerq57");
    EXPECT_EQ(destination.storage[8], L'\0');

    EXPECT_EQ(RtlAppendUnicodeToString(&destination.string, L"mz13x"), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(TextOf(destination.string), L"Mixerq57");

    UNICODE_STRING suffix;
    RtlInitUnicodeString(&suffix, L"mz13");
    EXPECT_EQ(RtlAppendUnicodeStringToString(&destination.string, &suffix), STATUS_SUCCESS);
    EXPECT_EQ(TextOf(destination.string), L"Mixerq57mz13");
    EXPECT_EQ(destination.storage[12], L'#') << "no room for a terminator";
    // A null source counts as nothing to append, so it succeeds even though the destination is
    // full.
    EXPECT_EQ(RtlAppendUnicodeToString(&destination.string, nullptr), STATUS_SUCCESS);
}

struct CompareCase
{
    const char* name;
    const wchar_t* left;
    const wchar_t* right;
    BOOLEAN caseInsensitive;
    int sign;
};

class CompareUnicodeString : public testing::TestWithParam<CompareCase>
{
};

Q57_PRINT_CASE_AS_NAME(CompareCase)

TEST_P(CompareUnicodeString, OrdersAndEquatesAsRtlDoes)
{
    UNICODE_STRING left;
    UNICODE_STRING right;
    RtlInitUnicodeString(&left, GetParam().left);
    RtlInitUnicodeString(&right, GetParam().right);
    const LONG result = RtlCompareUnicodeString(&left, &right, GetParam().caseInsensitive);
    // Reduces the result to -1, 0 or 1, since the routine promises a sign and no particular
    // magnitude. A result of 7 gives 1 - 0 = 1.
    EXPECT_EQ((result > 0) - (result < 0), GetParam().sign);
    EXPECT_EQ(RtlEqualUnicodeString(&left, &right, GetParam().caseInsensitive),
              GetParam().sign == 0);
}

// Lower case letters have higher codes than upper case ones, so "rate" sorts after "RATE" when
// case counts. In "Rbte" the second character decides, whatever follows it.
INSTANTIATE_TEST_SUITE_P(
    Rtl, CompareUnicodeString,
    testing::Values(CompareCase{"Same", L"Rate", L"Rate", FALSE, 0},
                    CompareCase{"CaseMatters", L"rate", L"RATE", FALSE, 1},
                    CompareCase{"CaseIgnored", L"rate", L"RATE", TRUE, 0},
                    CompareCase{"CaseIgnoredBeyondAscii", L"größe", L"GRÖßE", TRUE, 0},
                    CompareCase{"PrefixIsLess", L"Rat", L"Rate", TRUE, -1},
                    CompareCase{"FirstDifferenceDecides", L"Rbte", L"Rate", TRUE, 1}),
    sim::CaseName());

} // namespace
