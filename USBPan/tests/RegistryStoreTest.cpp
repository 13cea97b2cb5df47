// The panel's binary values in the user's hive: what is written, and which
// stored values are accepted.
#include "USBPan/PanelSettings.h"

#include "USBPan/tests/PanelWindowFixture.h"
#include "platform/testmain/case_name.h"

#include <cstring>
#include <vector>

namespace {

constexpr WCHAR kKeyPath[] = L"Software\\Brisova\\q57mz\\v13";

void StoreRaw(LPCWSTR name, DWORD type, const std::vector<BYTE>& data)
{
    PanelWindowFixture::StoreRawValue(name, type, data.data(), static_cast<DWORD>(data.size()));
}

struct StoredValue
{
    bool found = false;
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

StoredValue ReadRaw(LPCWSTR name)
{
    StoredValue value;
    HKEY key = nullptr;
    if (RegOpenKeyW(HKEY_CURRENT_USER, kKeyPath, &key) != ERROR_SUCCESS) {
        return value;
    }
    DWORD length = 4096;
    value.data.resize(length);
    value.found = RegQueryValueExW(key, name, nullptr, &value.type, value.data.data(), &length) ==
                  ERROR_SUCCESS;
    value.data.resize(value.found ? length : 0);
    RegCloseKey(key);
    return value;
}

DrvSet Pattern(BYTE seed)
{
    DrvSet record;
    auto* bytes = reinterpret_cast<BYTE*>(&record);
    for (size_t i = 0; i < sizeof(record); ++i) {
        bytes[i] = static_cast<BYTE>(seed + i * 7);
    }
    return record;
}

bool Same(const DrvSet& a, const DrvSet& b)
{
    return std::memcmp(&a, &b, sizeof(a)) == 0;
}

using RegistryStoreTest = PanelWindowFixture;

TEST_F(RegistryStoreTest, ARecordRoundTripsAsABinaryValueUnderTheVersionedKey)
{
    const DrvSet written = Pattern(3);
    WriteRegValue(REG_VALUE_MIXER, &written, sizeof(written));
    const StoredValue raw = ReadRaw(L"Mixer");
    ASSERT_TRUE(raw.found);
    EXPECT_EQ(raw.type, static_cast<DWORD>(REG_BINARY));
    ASSERT_EQ(raw.data.size(), sizeof(DrvSet));
    EXPECT_EQ(std::memcmp(raw.data.data(), &written, sizeof(written)), 0);

    const DrvSet fallback = Pattern(9);
    DrvSet read = Pattern(1);
    EXPECT_TRUE(ReadRegValue(REG_VALUE_MIXER, &fallback, &read, sizeof(read)));
    EXPECT_TRUE(Same(read, written));
}

TEST_F(RegistryStoreTest, AMissingKeyOrValueGivesTheDefault)
{
    const DrvSet fallback = Pattern(9);
    DrvSet read = Pattern(1);
    EXPECT_FALSE(ReadRegValue(REG_VALUE_PRESET, &fallback, &read, sizeof(read)));
    EXPECT_TRUE(Same(read, fallback));
    const int32_t x = 5;
    WriteRegValue(REG_VALUE_WIN_X, &x, sizeof(x));
    read = Pattern(1);
    EXPECT_FALSE(ReadRegValue(REG_VALUE_PRESET, &fallback, &read, sizeof(read)));
    EXPECT_TRUE(Same(read, fallback));
}

struct RejectedCase
{
    const char* name;
    DWORD type;
    size_t length;
};
Q57_PRINT_CASE_AS_NAME(RejectedCase)

const RejectedCase kRejected[] = {
    {"ShortBinary500", REG_BINARY, 500},
    {"ShortBinary12", REG_BINARY, 12},
    {"LongBinary540", REG_BINARY, 540},
    {"Dword", REG_DWORD, 4},
    {"StringOfTheRightLength", REG_SZ, sizeof(DrvSet)},
    {"EmptyBinary", REG_BINARY, 0},
};

class RejectedValueTest : public PanelWindowFixture,
                          public ::testing::WithParamInterface<RejectedCase>
{
};

TEST_P(RejectedValueTest, LeavesTheDefaultWhole)
{
    std::vector<BYTE> stored(GetParam().length, 0x5A);
    StoreRaw(L"Mixer", GetParam().type, stored);
    const DrvSet fallback = Pattern(9);
    DrvSet read = Pattern(1);
    EXPECT_FALSE(ReadRegValue(REG_VALUE_MIXER, &fallback, &read, sizeof(read)));
    EXPECT_TRUE(Same(read, fallback));
}

// The window position passes its own variable as the default: a value of
// another length must not leave part of itself there.
TEST_P(RejectedValueTest, KeepsADestinationThatIsItsOwnDefault)
{
    std::vector<BYTE> stored(GetParam().length, 0x5A);
    StoreRaw(L"Mixer", GetParam().type, stored);
    DrvSet record = Pattern(4);
    const DrvSet before = record;
    EXPECT_FALSE(ReadRegValue(REG_VALUE_MIXER, &record, &record, sizeof(record)));
    EXPECT_TRUE(Same(record, before));
}

INSTANTIATE_TEST_SUITE_P(Values, RejectedValueTest, ::testing::ValuesIn(kRejected),
                         sim::CaseName());

TEST_F(RegistryStoreTest, AnEightByteWindowPositionIsIgnored)
{
    StoreRaw(L"WinX", REG_BINARY, {1, 0, 0, 0, 2, 0, 0, 0});
    int32_t x = 300;
    EXPECT_FALSE(ReadRegValue(REG_VALUE_WIN_X, &x, &x, sizeof(x)));
    EXPECT_EQ(x, 300);
    StoreRaw(L"WinX", REG_BINARY, {0x10, 0x01, 0, 0});
    EXPECT_TRUE(ReadRegValue(REG_VALUE_WIN_X, &x, &x, sizeof(x)));
    EXPECT_EQ(x, 0x110);
}

} // namespace
