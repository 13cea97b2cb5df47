// The title and the HID identifiers from the installed driver.
#include "USBPan/DriverInfo.h"

#include <gtest/gtest.h>

#include "platform/testmain/case_name.h"

namespace {

struct HardwareIdCase
{
    const char* name;
    const wchar_t* hardwareId;
    uint32_t vendor;
    uint32_t product;
};
Q57_PRINT_CASE_AS_NAME(HardwareIdCase)

class HardwareIdTest : public ::testing::TestWithParam<HardwareIdCase>
{
};

TEST_P(HardwareIdTest, TheDigitsAfterTheTagsGiveTheNumbers)
{
    uint32_t vendor = 0xDEAD;
    uint32_t product = 0xBEEF;
    ParseHardwareId(GetParam().hardwareId, &vendor, &product);
    EXPECT_EQ(vendor, GetParam().vendor);
    EXPECT_EQ(product, GetParam().product);
}

INSTANTIATE_TEST_SUITE_P(
    Identifiers, HardwareIdTest,
    ::testing::Values(HardwareIdCase{"usb_form", L"USB\\VID_5157&PID_0005&REV_0001", 0x5157, 5},
                      HardwareIdCase{"lower_case_digits", L"USB\\VID_abcd&PID_00ef", 0xABCD, 0xEF},
                      HardwareIdCase{"no_vid", L"USB\\PID_0005", 0, 5},
                      HardwareIdCase{"no_pid", L"USB\\VID_5157", 0x5157, 0},
                      HardwareIdCase{"neither", L"BRISOVA\\q57mz_01", 0, 0},
                      HardwareIdCase{"empty", L"", 0, 0},
                      HardwareIdCase{"short_number_at_the_end", L"USB\\VID_51", 0x51, 0},
                      HardwareIdCase{"tag_without_digits", L"USB\\VID_&PID_x", 0, 0}),
    sim::CaseName());

struct VersionCase
{
    const char* name;
    DWORDLONG version;
    const wchar_t* title;
};
Q57_PRINT_CASE_AS_NAME(VersionCase)

class DriverTitleTest : public ::testing::TestWithParam<VersionCase>
{
};

TEST_P(DriverTitleTest, TheTwoHighWordsOfTheVersionEndInABlank)
{
    WCHAR title[100] = {};
    FormatDriverTitle(GetParam().version, title, 100);
    EXPECT_STREQ(title, GetParam().title);
}

INSTANTIATE_TEST_SUITE_P(
    Versions, DriverTitleTest,
    ::testing::Values(VersionCase{"v1_3", 0x0001000300070009ULL, L"q57mz v1.3 "},
                      VersionCase{"v2_10", 0x0002000A00000000ULL, L"q57mz v2.10 "},
                      VersionCase{"largest", 0xFFFFFFFF00000000ULL, L"q57mz v65535.65535 "}),
    sim::CaseName());

} // namespace
