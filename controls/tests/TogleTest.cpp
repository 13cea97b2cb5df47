// The mute toggle as the panel creates it: "IDB_IN_MUTE_ON" for state 1,
// "IDB_IN_MUTE_OFF" for state 0.
#include "controls/tests/ControlFixture.h"

#include "platform/testmain/case_name.h"

namespace {

constexpr int TOGLE_ID = 0x630;

class TogleTest : public ControlFixture
{
protected:
    void SetUp() override
    {
        ControlFixture::SetUp();
        m_togle = CreateTogle(m_instance, m_panel, TOGLE_ID, 151, 258, L"IDB_IN_MUTE_ON",
                              L"IDB_IN_MUTE_OFF");
        ASSERT_NE(m_togle, nullptr);
        m_on = Cached(L"IDB_IN_MUTE_ON");
        m_off = Cached(L"IDB_IN_MUTE_OFF");
        m_size = {0, 0};
        BITMAP info = {};
        GetObjectW(m_on, sizeof(info), &info);
        m_size = {info.bmWidth, info.bmHeight};
    }

    bool Shows(HBITMAP bitmap) const
    {
        return ShowsBitmap(m_togle, 0, 0, bitmap, 0, 0, m_size.cx, m_size.cy);
    }

    LRESULT State() const { return SendMessageW(m_togle, BM_GETCHECK, 0, 0); }

    void ExpectOneClickNotification()
    {
        const std::vector<Posted> posted = TakePosted();
        ASSERT_EQ(posted.size(), 1u);
        EXPECT_EQ(posted[0].message, static_cast<UINT>(WM_COMMAND));
        EXPECT_EQ(posted[0].wParam, static_cast<WPARAM>(MAKEWPARAM(TOGLE_ID, 1)));
        EXPECT_EQ(posted[0].lParam, Handle(m_togle));
    }

    HWND m_togle = nullptr;
    HBITMAP m_on = nullptr;
    HBITMAP m_off = nullptr;
    SIZE m_size;
};

TEST_F(TogleTest, HasTheSizeOfItsStateOneBitmapAndStartsOff)
{
    RECT client = {};
    GetClientRect(m_togle, &client);
    EXPECT_EQ(client.right, m_size.cx);
    EXPECT_EQ(client.bottom, m_size.cy);
    EXPECT_EQ(State(), 0);
    EXPECT_TRUE(Shows(m_off));
}

TEST_F(TogleTest, ClickFlipsTheStateButThePictureWaitsForTheOwner)
{
    Pixel(m_togle, 0, 0);
    Click(m_togle, 5, 5);
    EXPECT_EQ(State(), 1);
    ExpectOneClickNotification();
    EXPECT_FALSE(HasPendingPaint(m_togle));
    EXPECT_TRUE(Shows(m_off));
    SendSetCheck(m_togle, 1);
    EXPECT_TRUE(Shows(m_on));

    Click(m_togle, 5, 5);
    EXPECT_EQ(State(), 0);
    ExpectOneClickNotification();
}

TEST_F(TogleTest, ReleaseOutsideStillFlipsAndNotifies)
{
    SendMessageW(m_togle, WM_LBUTTONDOWN, MK_LBUTTON, Point(5, 5));
    EXPECT_EQ(GetCapture(), m_togle);
    EXPECT_EQ(GetFocus(), m_togle);
    SendMessageW(m_togle, WM_LBUTTONUP, 0, Point(-30, 80));
    EXPECT_EQ(GetCapture(), nullptr);
    EXPECT_EQ(State(), 1);
    ExpectOneClickNotification();
}

struct SetCheckCase
{
    const char* name;
    WPARAM start;
    WPARAM check;
    LRESULT state;
};

Q57_PRINT_CASE_AS_NAME(SetCheckCase)

class TogleSetCheck : public TogleTest, public ::testing::WithParamInterface<SetCheckCase>
{
};

TEST_P(TogleSetCheck, SetsZeroOrOneAndRepaintsAlways)
{
    const SetCheckCase& c = GetParam();
    SendSetCheck(m_togle, c.start);
    Pixel(m_togle, 0, 0);
    SendSetCheck(m_togle, c.check);
    EXPECT_TRUE(HasPendingPaint(m_togle));
    EXPECT_EQ(State(), c.state);
    EXPECT_TRUE(Shows(c.state ? m_on : m_off));
    EXPECT_TRUE(TakePosted().empty());
}

INSTANTIATE_TEST_SUITE_P(Values, TogleSetCheck,
                         ::testing::Values(SetCheckCase{"OffToOn", 0, 1, 1},
                                           SetCheckCase{"OnToOff", 1, 0, 0},
                                           SetCheckCase{"TwoLeavesOff", 0, 2, 0},
                                           SetCheckCase{"TwoLeavesOn", 1, 2, 1}),
                         sim::CaseName());

TEST_F(TogleTest, MissingStateOneBitmapGivesAnEmptyToggle)
{
    HWND togle =
        CreateTogle(m_instance, m_panel, TOGLE_ID + 1, 10, 10, L"IDB_NO_MUTE", L"IDB_IN_MUTE_OFF");
    ASSERT_NE(togle, nullptr);
    EXPECT_EQ(NotFoundBoxes(), std::vector<std::wstring>{L"IDB_NO_MUTE"});
    RECT client = {};
    GetClientRect(togle, &client);
    EXPECT_EQ(client.right, 0);
    EXPECT_EQ(client.bottom, 0);
}

} // namespace
