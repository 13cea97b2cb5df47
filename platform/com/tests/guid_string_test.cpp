// Class identifiers as text: StringFromGUID2's braced upper-case form, and
// CLSIDFromString of that form, of a ProgID and of null.
#include "com_fixture.h"

#include <objbase.h>

#include <sim/registry_store.h>

#include "case_name.h"

namespace {

constexpr GUID kSample = {
    0x0123ABCD, 0x4567, 0x89EF, {0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10}};
constexpr wchar_t kSampleText[] = L"{0123ABCD-4567-89EF-FEDC-BA9876543210}";

TEST(StringFromGUID2, WritesTheBracedUpperCaseFormWithItsTerminator)
{
    OLECHAR text[39];
    EXPECT_EQ(StringFromGUID2(kSample, text, 39), 39);
    EXPECT_EQ(std::wstring(text), kSampleText);
}

TEST(StringFromGUID2, ABufferWithoutRoomForTheTerminatorGetsNothing)
{
    OLECHAR text[39] = L"untouched";
    EXPECT_EQ(StringFromGUID2(kSample, text, 38), 0);
    EXPECT_EQ(std::wstring(text), L"untouched");
}

struct TextCase
{
    const char* name;
    const wchar_t* text;
    HRESULT result;
};
Q57_PRINT_CASE_AS_NAME(TextCase)

class ClassStrings : public comtest::ComFixture, public testing::WithParamInterface<TextCase>
{
protected:
    void SetUp() override
    {
        ComFixture::SetUp();
        sim::WriteRegistryValue(L"\\Registry\\Machine\\SOFTWARE\\Classes\\Maker.Sample\\CLSID", L"",
                                1, Text(kSampleText));
        sim::WriteRegistryValue(L"\\Registry\\Machine\\SOFTWARE\\Classes\\Maker.Broken\\CLSID", L"",
                                1, Text(L"{not-a-guid}"));
    }

    static std::vector<uint8_t> Text(const std::wstring& text)
    {
        const auto* bytes = reinterpret_cast<const uint8_t*>(text.c_str());
        return std::vector<uint8_t>(bytes, bytes + (text.size() + 1) * sizeof(wchar_t));
    }
};

TEST_P(ClassStrings, GiveTheSampleOrNothing)
{
    GUID parsed = CLSID_TestCounter;
    EXPECT_EQ(CLSIDFromString(GetParam().text, &parsed), GetParam().result);
    EXPECT_EQ(parsed, GetParam().result == NOERROR ? kSample : GUID{});
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ClassStrings,
    testing::Values(
        TextCase{"Braced", kSampleText, NOERROR},
        TextCase{"LowerCase", L"{0123abcd-4567-89ef-fedc-ba9876543210}", NOERROR},
        TextCase{"ProgId", L"Maker.Sample", NOERROR},
        TextCase{"UnknownProgId", L"Maker.Absent", CO_E_CLASSSTRING},
        TextCase{"ProgIdWithABrokenClass", L"Maker.Broken", CO_E_CLASSSTRING},
        TextCase{"WithoutBraces", L"0123ABCD-4567-89EF-FEDC-BA9876543210", CO_E_CLASSSTRING},
        TextCase{"ShortGroup", L"{0123ABC-4567-89EF-FEDC-BA9876543210F}", CO_E_CLASSSTRING},
        TextCase{"NotHex", L"{0123ABCG-4567-89EF-FEDC-BA9876543210}", CO_E_CLASSSTRING},
        TextCase{"TrailingText", L"{0123ABCD-4567-89EF-FEDC-BA9876543210}x", CO_E_CLASSSTRING},
        TextCase{"Empty", L"", CO_E_CLASSSTRING}),
    sim::CaseName());

TEST(CLSIDFromString, NullTextIsTheNullGuid)
{
    GUID parsed = kSample;
    EXPECT_EQ(CLSIDFromString(nullptr, &parsed), NOERROR);
    EXPECT_EQ(parsed, GUID{});
}

} // namespace
