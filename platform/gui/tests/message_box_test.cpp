// Message boxes are recorded and answered as the test says.
#include <windows.h>

#include <sim/message_box.h>

#include <gtest/gtest.h>

namespace {

// The tests call MessageBoxW with no user present and check the button it reports. Answers queued
// with sim::AnswerNextMessageBox are used up in order, and a box without one gets its default
// button. Each box shown can be read back from sim::ShownMessageBoxes().
struct DefaultCase
{
    const char* name;
    UINT type;
    int expected;
};

class MessageBoxDefaultTest : public ::testing::TestWithParam<DefaultCase>
{
};

TEST_P(MessageBoxDefaultTest, WithoutAnAnswerTheDefaultButtonIsPressed)
{
    EXPECT_EQ(MessageBoxW(nullptr, L"text", L"caption", GetParam().type), GetParam().expected);
}

// MB_DEFBUTTON2 picks the second button, No in a Yes/No box, and MB_DEFBUTTON3 picks Cancel in
// Yes/No/Cancel. An icon flag does not change the buttons.
INSTANTIATE_TEST_SUITE_P(
    Cases, MessageBoxDefaultTest,
    ::testing::Values(DefaultCase{"Ok", MB_OK, IDOK}, DefaultCase{"OkCancel", MB_OKCANCEL, IDOK},
                      DefaultCase{"YesNoSecondDefault", MB_YESNO | MB_DEFBUTTON2, IDNO},
                      DefaultCase{"YesNoCancelThird", MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
                      DefaultCase{"QuestionIconOk", MB_ICONQUESTION, IDOK}),
    [](const ::testing::TestParamInfo<DefaultCase>& info) { return info.param.name; });

TEST(MessageBoxTest, RecordsEveryBoxWithTheAnswersGivenInOrder)
{
    sim::AnswerNextMessageBox(IDCANCEL);
    sim::AnswerNextMessageBox(IDOK);
    const auto owner = reinterpret_cast<HWND>(0x1234);
    EXPECT_EQ(MessageBoxW(nullptr, L"Are you sure ?", L"Reset Virelo settings", MB_OKCANCEL),
              IDCANCEL);
    EXPECT_EQ(MessageBoxW(owner, L"IDB_X", L"NotFound", MB_OK), IDOK);
    // Both queued answers are used up, so this box falls back to OK. Its null caption is recorded
    // as "Error", the Win32 default.
    EXPECT_EQ(MessageBoxW(nullptr, L"third", nullptr, MB_OK), IDOK);
    const auto shown = sim::ShownMessageBoxes();
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0].text, L"Are you sure ?");
    EXPECT_EQ(shown[0].caption, L"Reset Virelo settings");
    EXPECT_EQ(shown[0].type, static_cast<UINT>(MB_OKCANCEL));
    EXPECT_EQ(shown[0].answer, IDCANCEL);
    EXPECT_EQ(shown[1].owner, owner);
    EXPECT_EQ(shown[2].caption, L"Error");
}

TEST(MessageBoxTest, UnknownButtonSetIsRefused)
{
    // Button sets run from 0 to 6, so 7 fails with 0, which is no button id.
    EXPECT_EQ(MessageBoxW(nullptr, L"x", L"y", 7), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_MSGBOX_STYLE));
}

} // namespace
