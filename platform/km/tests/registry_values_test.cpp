// Values through ZwSetValueKey and ZwQueryValueKey: the size-query protocol
// of each information class, every value type, names without case.
#include "registry_test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "case_name.h"

#include <cstring>
#include <string>
#include <tuple>

namespace {

using namespace registry_test;
using testing::ElementsAreArray;

constexpr PCWSTR kKeyPath = L"\\Registry\\Machine\\Software\\Q57Values";

// Keeps one handle with full access open for the whole test. The create succeeds whether or not
// the key already exists, so the tests set the values they rely on themselves.
class RegistryValues : public testing::Test
{
protected:
    void SetUp() override { ASSERT_EQ(CreateKey(kKeyPath, &m_key), STATUS_SUCCESS); }
    void TearDown() override { EXPECT_EQ(ZwClose(m_key), STATUS_SUCCESS); }

    HANDLE m_key = nullptr;
};

// ---------------------------------------------------------------- the size-query protocol

constexpr PCWSTR kValueName = L"Settings";
// The eight characters of "Settings", without a terminator, because the registry counts names by
// length.
constexpr ULONG kNameBytes = 8 * sizeof(WCHAR);
constexpr ULONG kDataBytes = 20;
// Must differ from every data byte written, or an overwrite could go unnoticed. The data below
// runs from 0x40 to 0x53.
constexpr uint8_t kUntouched = 0xEE;

struct ClassCase
{
    const char* name;
    KEY_VALUE_INFORMATION_CLASS informationClass;
    ULONG fixedBytes;    // the fields before the name or the data
    ULONG requiredBytes; // the whole information
};

// Partial leaves out the name and Basic leaves out the data, so each class has its own total. For
// Partial the fixed part is 12 bytes, which makes 12 + 20 = 32 in all.
const ClassCase kClasses[] = {
    {"Partial", KeyValuePartialInformation, FIELD_OFFSET(KEY_VALUE_PARTIAL_INFORMATION, Data),
     FIELD_OFFSET(KEY_VALUE_PARTIAL_INFORMATION, Data) + kDataBytes},
    {"Full", KeyValueFullInformation, FIELD_OFFSET(KEY_VALUE_FULL_INFORMATION, Name),
     FIELD_OFFSET(KEY_VALUE_FULL_INFORMATION, Name) + kNameBytes + kDataBytes},
    {"Basic", KeyValueBasicInformation, FIELD_OFFSET(KEY_VALUE_BASIC_INFORMATION, Name),
     FIELD_OFFSET(KEY_VALUE_BASIC_INFORMATION, Name) + kNameBytes},
};

struct SizeCase
{
    const char* name;
    // A function and not a number, because the length to try depends on the class it is combined
    // with.
    ULONG (*length)(const ClassCase& c);
    NTSTATUS expected;
};

// Walks over both limits of the protocol. Below the fixed fields the buffer is too small, from
// there to one byte short of the total it overflows, and from the total on the query succeeds. For
// Partial that is 0 and 11, then 12 and 31, then 32 and 48.
const SizeCase kSizes[] = {
    {"Zero", [](const ClassCase&) { return 0u; }, STATUS_BUFFER_TOO_SMALL},
    {"OneShortOfTheHeader", [](const ClassCase& c) { return c.fixedBytes - 1; },
     STATUS_BUFFER_TOO_SMALL},
    {"HeaderOnly", [](const ClassCase& c) { return c.fixedBytes; }, STATUS_BUFFER_OVERFLOW},
    {"Short", [](const ClassCase& c) { return c.requiredBytes - 1; }, STATUS_BUFFER_OVERFLOW},
    {"Exact", [](const ClassCase& c) { return c.requiredBytes; }, STATUS_SUCCESS},
    {"Larger", [](const ClassCase& c) { return c.requiredBytes + 16; }, STATUS_SUCCESS},
};

Q57_PRINT_CASE_AS_NAME(ClassCase)
Q57_PRINT_CASE_AS_NAME(SizeCase)

class SizeQuery : public RegistryValues,
                  public testing::WithParamInterface<std::tuple<ClassCase, SizeCase>>
{
};

// Covers from up to but not including to, so an empty range counts as untouched.
bool AllUntouched(const std::vector<uint8_t>& buffer, size_t from, size_t to)
{
    for (size_t i = from; i < to; ++i) {
        if (buffer[i] != kUntouched) {
            return false;
        }
    }
    return true;
}

TEST_P(SizeQuery, AnswersWithTheRequiredLengthAndWritesOnlyWhatFits)
{
    const auto& [informationClass, size] = GetParam();
    uint8_t data[kDataBytes];
    for (ULONG i = 0; i < kDataBytes; ++i) {
        data[i] = static_cast<uint8_t>(0x40 + i);
    }
    ASSERT_EQ(SetValue(m_key, kValueName, REG_BINARY, data, kDataBytes), STATUS_SUCCESS);

    const ULONG length = size.length(informationClass);
    constexpr ULONG kGuard = 32;
    // The guard bytes behind the stated length catch a write past the end, and they are not part
    // of the length passed to the query.
    std::vector<uint8_t> buffer(length + kGuard, kUntouched);
    // Starts at a value that is no class's required length, so a query that never writes the
    // result is noticed.
    ULONG resultLength = 0xDEAD;
    EXPECT_EQ(Query(m_key, kValueName, informationClass.informationClass,
                    length == 0 ? nullptr : buffer.data(), length, &resultLength),
              size.expected);
    // The full length is reported whatever the status, which is what lets a driver size its second
    // call.
    EXPECT_EQ(resultLength, informationClass.requiredBytes);
    EXPECT_TRUE(AllUntouched(buffer, length, buffer.size())) << "wrote past the buffer";
    // Below the fixed part nothing at all may be written, so there are no fields to examine
    // further on.
    if (size.expected == STATUS_BUFFER_TOO_SMALL) {
        EXPECT_TRUE(AllUntouched(buffer, 0, buffer.size()));
        return;
    }

    ULONG type = 0;
    // Type follows TitleIndex in all three structures, so the Partial offset serves for every
    // class.
    std::memcpy(&type, buffer.data() + FIELD_OFFSET(KEY_VALUE_PARTIAL_INFORMATION, Type),
                sizeof type);
    EXPECT_EQ(type, static_cast<ULONG>(REG_BINARY));
    const uint8_t* at = buffer.data();
    switch (informationClass.informationClass) {
    case KeyValuePartialInformation: {
        const auto* info = reinterpret_cast<const KEY_VALUE_PARTIAL_INFORMATION*>(at);
        // On overflow the fixed fields are already valid. Only the data behind them waits for a
        // buffer that is large enough.
        EXPECT_EQ(info->DataLength, kDataBytes);
        if (size.expected == STATUS_SUCCESS) {
            EXPECT_EQ(BytesOf(info->Data, kDataBytes), BytesOf(data, kDataBytes));
        }
        break;
    }
    case KeyValueFullInformation: {
        const auto* info = reinterpret_cast<const KEY_VALUE_FULL_INFORMATION*>(at);
        EXPECT_EQ(info->DataLength, kDataBytes);
        EXPECT_EQ(info->NameLength, kNameBytes);
        // The data begins directly behind the name, with no padding in between.
        EXPECT_EQ(info->DataOffset, FIELD_OFFSET(KEY_VALUE_FULL_INFORMATION, Name) + kNameBytes);
        if (size.expected == STATUS_SUCCESS) {
            EXPECT_EQ(std::wstring(info->Name, kNameBytes / sizeof(WCHAR)), kValueName);
            EXPECT_EQ(BytesOf(at + info->DataOffset, kDataBytes), BytesOf(data, kDataBytes));
        }
        break;
    }
    // Only Basic is left here, since kClasses holds three classes. It carries no data, so the name
    // is all there is to compare.
    default: {
        const auto* info = reinterpret_cast<const KEY_VALUE_BASIC_INFORMATION*>(at);
        EXPECT_EQ(info->NameLength, kNameBytes);
        if (size.expected == STATUS_SUCCESS) {
            EXPECT_EQ(std::wstring(info->Name, kNameBytes / sizeof(WCHAR)), kValueName);
        }
        break;
    }
    }
    if (size.expected == STATUS_BUFFER_OVERFLOW) {
        // Only the fixed fields: the name and the data stay unwritten.
        EXPECT_TRUE(AllUntouched(buffer, informationClass.fixedBytes, length));
    } else {
        // A larger buffer gains nothing: the 16 spare bytes and the guard keep their filler.
        EXPECT_TRUE(AllUntouched(buffer, informationClass.requiredBytes, buffer.size()));
    }
}

// Three classes times six sizes give 18 tests. The joined names, such as "PartialZero", show both
// halves of a failing pair.
INSTANTIATE_TEST_SUITE_P(Registry, SizeQuery,
                         testing::Combine(testing::ValuesIn(kClasses), testing::ValuesIn(kSizes)),
                         [](const testing::TestParamInfo<std::tuple<ClassCase, SizeCase>>& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    std::get<1>(info.param).name;
                         });

TEST_F(RegistryValues, AMissingValueIsNotFoundWithNothingToRead)
{
    ULONG resultLength = 0xDEAD;
    uint8_t buffer[64];
    EXPECT_EQ(
        Query(m_key, L"Missing", KeyValuePartialInformation, buffer, sizeof buffer, &resultLength),
        STATUS_OBJECT_NAME_NOT_FOUND);
    // The result length is set to zero rather than left at its start value, so a driver cannot
    // size a buffer from a stale number.
    EXPECT_EQ(resultLength, 0u);
}

TEST_F(RegistryValues, UnknownAndUnbuiltInformationClassesAreRefused)
{
    const ULONG dword = 1;
    // The value has to exist, so that the refusals below are due to the class and not to a missing
    // name.
    ASSERT_EQ(SetValue(m_key, L"Value", REG_DWORD, &dword, sizeof dword), STATUS_SUCCESS);
    uint8_t buffer[64];
    ULONG resultLength = 0;
    // MaxKeyValueInfoClass only marks the end of the enum and is therefore invalid. The Align64
    // class below is a real one and is refused as not implemented.
    EXPECT_EQ(Query(m_key, L"Value", MaxKeyValueInfoClass, buffer, sizeof buffer, &resultLength),
              STATUS_INVALID_PARAMETER);
    EXPECT_EQ(Query(m_key, L"Value", KeyValuePartialInformationAlign64, buffer, sizeof buffer,
                    &resultLength),
              STATUS_NOT_IMPLEMENTED);
}

// ---------------------------------------------------------------- value types

struct TypeCase
{
    const char* name;
    ULONG type;
    std::vector<uint8_t> data;
};

class RoundTrip : public RegistryValues, public testing::WithParamInterface<TypeCase>
{
};

Q57_PRINT_CASE_AS_NAME(TypeCase)

TEST_P(RoundTrip, ReadsBackTheTypeAndTheBytesAsWritten)
{
    const TypeCase& c = GetParam();
    ASSERT_EQ(SetValue(m_key, L"Value", c.type, c.data.data(), static_cast<ULONG>(c.data.size())),
              STATUS_SUCCESS);
    ULONG type = 0;
    std::vector<uint8_t> data;
    // ReadValue asks for the size first, so each case also passes through both steps of the size
    // query.
    ASSERT_EQ(ReadValue(m_key, L"Value", &type, &data), STATUS_SUCCESS);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(data, c.data);
}

const ULONG kDword = 0x12345678;
const ULONGLONG kQword = 0x0123456789ABCDEFull;
// Its sizeof includes the terminator, so seven characters are stored and must come back.
const WCHAR kText[] = L"Line 1";
const WCHAR kMultiText[] = L"one\0two\0"; // with the array's own, the list ends in two nulls

std::vector<uint8_t> Pattern(size_t size)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) {
        // The product wraps at 256, so byte 37 is 259 - 256 = 3. As 7 is odd, all 256 values occur
        // before the pattern repeats, and shifted or swapped data does not compare equal.
        bytes[i] = static_cast<uint8_t>(i * 7);
    }
    return bytes;
}

// The empty binary still needs room for the fixed fields, so its size query answers "too small"
// like the others and the second read yields no data. The string cases check that the bytes come
// back unchanged, terminators included.
INSTANTIATE_TEST_SUITE_P(
    Registry, RoundTrip,
    testing::Values(TypeCase{"Binary", REG_BINARY, Pattern(500)},
                    TypeCase{"EmptyBinary", REG_BINARY, {}},
                    TypeCase{"Dword", REG_DWORD, BytesOf(&kDword, sizeof kDword)},
                    TypeCase{"Qword", REG_QWORD, BytesOf(&kQword, sizeof kQword)},
                    TypeCase{"String", REG_SZ, BytesOf(kText, sizeof kText)},
                    TypeCase{"ExpandString", REG_EXPAND_SZ, BytesOf(kText, sizeof kText)},
                    TypeCase{"MultiString", REG_MULTI_SZ, BytesOf(kMultiText, sizeof kMultiText)},
                    TypeCase{"NoType", REG_NONE, Pattern(3)}),
    sim::CaseName());

TEST_F(RegistryValues, SettingAValueAgainReplacesItsTypeAndData)
{
    const std::vector<uint8_t> block = Pattern(300);
    ASSERT_EQ(SetValue(m_key, L"Value", REG_BINARY, block.data(), 300), STATUS_SUCCESS);
    // Going from 300 bytes to 4 would expose a leftover tail, because the comparison below
    // includes the length.
    ASSERT_EQ(SetValue(m_key, L"Value", REG_DWORD, &kDword, sizeof kDword), STATUS_SUCCESS);
    ULONG type = 0;
    std::vector<uint8_t> data;
    ASSERT_EQ(ReadValue(m_key, L"Value", &type, &data), STATUS_SUCCESS);
    EXPECT_EQ(type, static_cast<ULONG>(REG_DWORD));
    EXPECT_EQ(data, BytesOf(&kDword, sizeof kDword));
}

TEST_F(RegistryValues, NamesCompareWithoutCaseAndKeepTheirFirstSpelling)
{
    ASSERT_EQ(SetValue(m_key, L"SampleRate", REG_DWORD, &kDword, sizeof kDword), STATUS_SUCCESS);
    const ULONG other = 7;
    // Another spelling of the same name must replace the data and not add a second value.
    ASSERT_EQ(SetValue(m_key, L"SAMPLERATE", REG_DWORD, &other, sizeof other), STATUS_SUCCESS);

    HANDLE upper = nullptr;
    // This open does not pass OBJ_CASE_INSENSITIVE, yet the key is found in another case.
    ASSERT_EQ(OpenKey(L"\\REGISTRY\\machine\\SOFTWARE\\q57VALUES", &upper), STATUS_SUCCESS);
    uint8_t buffer[128];
    ULONG resultLength = 0;
    // The full information returns the stored name along with the data, so one query shows the
    // first spelling and the newest data, 7, together.
    ASSERT_EQ(
        Query(upper, L"samplerate", KeyValueFullInformation, buffer, sizeof buffer, &resultLength),
        STATUS_SUCCESS);
    const auto* info = reinterpret_cast<const KEY_VALUE_FULL_INFORMATION*>(buffer);
    EXPECT_EQ(std::wstring(info->Name, info->NameLength / sizeof(WCHAR)), L"SampleRate");
    EXPECT_EQ(BytesOf(buffer + info->DataOffset, info->DataLength), BytesOf(&other, sizeof other));
    EXPECT_EQ(ZwClose(upper), STATUS_SUCCESS);
}

TEST_F(RegistryValues, ADeletedValueIsGone)
{
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, L"Value");
    ASSERT_EQ(SetValue(m_key, L"Value", REG_DWORD, &kDword, sizeof kDword), STATUS_SUCCESS);
    EXPECT_EQ(ZwDeleteValueKey(m_key, &name), STATUS_SUCCESS);
    ULONG type = 0;
    std::vector<uint8_t> data;
    // Looking the value up in another case makes sure that no differently spelled copy survived.
    // Deleting it a second time then reports that it is missing.
    EXPECT_EQ(ReadValue(m_key, L"VALUE", &type, &data), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(ZwDeleteValueKey(m_key, &name), STATUS_OBJECT_NAME_NOT_FOUND);
}

TEST_F(RegistryValues, AHandleAllowsOnlyTheAccessItWasOpenedFor)
{
    // The value is written through the fixture's full-access handle, so a refusal below comes from
    // the access mask and not from a missing value.
    ASSERT_EQ(SetValue(m_key, L"Value", REG_DWORD, &kDword, sizeof kDword), STATUS_SUCCESS);
    HANDLE reader = nullptr;
    HANDLE writer = nullptr;
    ASSERT_EQ(OpenKey(kKeyPath, &reader, KEY_READ), STATUS_SUCCESS);
    ASSERT_EQ(OpenKey(kKeyPath, &writer, KEY_WRITE), STATUS_SUCCESS);

    EXPECT_EQ(SetValue(reader, L"Value", REG_DWORD, &kDword, sizeof kDword), STATUS_ACCESS_DENIED);
    ULONG type = 0;
    std::vector<uint8_t> data;
    // Write access does not include reading: even the size query that ReadValue begins with is
    // denied, and that status is passed on.
    EXPECT_EQ(ReadValue(writer, L"Value", &type, &data), STATUS_ACCESS_DENIED);
    EXPECT_EQ(ReadValue(reader, L"Value", &type, &data), STATUS_SUCCESS);
    EXPECT_EQ(SetValue(writer, L"Value", REG_DWORD, &kDword, sizeof kDword), STATUS_SUCCESS);

    EXPECT_EQ(ZwClose(reader), STATUS_SUCCESS);
    EXPECT_EQ(ZwClose(writer), STATUS_SUCCESS);
}

} // namespace
