// The notification area: adding, changing and removing icons and the errors
// of each, the record sizes taken, the callback of a click in both forms,
// and a restart of the shell with "TaskbarCreated".
#include "../gui_fixture.h"

#include <platform/testmain/case_name.h>
#include <shellapi.h>
#include <sim/machine.h>
#include <sim/message_loop.h>
#include <sim/shell.h>

#include <cwchar>

namespace {

constexpr UINT kTrayMessage = WM_USER;
constexpr UINT kIconId = 0x507;

class TrayTest : public GuiTest
{
protected:
    void SetUp() override
    {
        RegisterClass(L"TrayOwner");
        m_window = CreateTopLevel(L"TrayOwner", WS_POPUP, 0, 0, 10, 10);
        ClearMessages();
    }

    void TearDown() override
    {
        for (const sim::TrayIcon& icon : sim::TrayIcons()) {
            NOTIFYICONDATAW data = Record(icon.id, 0, L"");
            data.hWnd = icon.window;
            Shell_NotifyIconW(NIM_DELETE, &data);
        }
        GuiTest::TearDown();
    }

    NOTIFYICONDATAW Record(UINT id, UINT flags, const wchar_t* tip) const
    {
        NOTIFYICONDATAW data{};
        data.cbSize = sizeof(data);
        data.hWnd = m_window;
        data.uID = id;
        data.uFlags = flags;
        data.uCallbackMessage = kTrayMessage;
        data.hIcon = reinterpret_cast<HICON>(0x1290);
        std::wcsncpy(data.szTip, tip, 127);
        return data;
    }

    BOOL Call(DWORD message, UINT id, UINT flags = NIF_MESSAGE | NIF_ICON | NIF_TIP,
              const wchar_t* tip = L"q57mz v1.3")
    {
        NOTIFYICONDATAW data = Record(id, flags, tip);
        return Shell_NotifyIconW(message, &data);
    }

    HWND m_window = nullptr;
};

struct TrayCase
{
    const char* name;
    // Each step: the NIM_ message, the icon's id and the expected result.
    std::vector<std::tuple<DWORD, UINT, BOOL>> steps;
    std::vector<UINT> iconsLeft;
};
Q57_PRINT_CASE_AS_NAME(TrayCase)

class TrayOperationTest : public TrayTest, public ::testing::WithParamInterface<TrayCase>
{
};

TEST_P(TrayOperationTest, EachStepAnswersAndLeavesTheIcons)
{
    for (const auto& [message, id, expected] : GetParam().steps) {
        EXPECT_EQ(Call(message, id), expected) << "NIM " << message << " of id " << id;
    }
    std::vector<UINT> ids;
    for (const sim::TrayIcon& icon : sim::TrayIcons()) {
        ids.push_back(icon.id);
    }
    EXPECT_EQ(ids, GetParam().iconsLeft);
}

INSTANTIATE_TEST_SUITE_P(
    Operations, TrayOperationTest,
    ::testing::Values(
        TrayCase{"AddShowsTheIcon", {{NIM_ADD, kIconId, TRUE}}, {kIconId}},
        TrayCase{"AddOfAnExistingIdFails",
                 {{NIM_ADD, kIconId, TRUE}, {NIM_ADD, kIconId, FALSE}},
                 {kIconId}},
        TrayCase{"ModifyOfAMissingIconFails", {{NIM_MODIFY, kIconId, FALSE}}, {}},
        TrayCase{"DeleteOfAMissingIconFails", {{NIM_DELETE, kIconId, FALSE}}, {}},
        TrayCase{"DeleteRemovesOnlyThatIcon",
                 {{NIM_ADD, 1, TRUE}, {NIM_ADD, 2, TRUE}, {NIM_DELETE, 1, TRUE}},
                 {2}},
        TrayCase{
            "DeleteTwiceFailsTheSecondTime",
            {{NIM_ADD, kIconId, TRUE}, {NIM_DELETE, kIconId, TRUE}, {NIM_DELETE, kIconId, FALSE}},
            {}},
        TrayCase{"AddAfterDeleteSucceeds",
                 {{NIM_ADD, kIconId, TRUE}, {NIM_DELETE, kIconId, TRUE}, {NIM_ADD, kIconId, TRUE}},
                 {kIconId}}),
    sim::CaseName());

TEST_F(TrayTest, ModifyChangesOnlyWhatItsFlagsName)
{
    ASSERT_TRUE(Call(NIM_ADD, kIconId, NIF_MESSAGE | NIF_ICON | NIF_TIP, L"first"));
    NOTIFYICONDATAW data = Record(kIconId, NIF_TIP, L"second");
    data.hIcon = reinterpret_cast<HICON>(0x7770);
    data.uCallbackMessage = WM_USER + 9;
    ASSERT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &data));
    const std::vector<sim::TrayIcon> icons = sim::TrayIcons();
    ASSERT_EQ(icons.size(), 1u);
    EXPECT_EQ(icons[0].tip, L"second");
    EXPECT_EQ(icons[0].icon, reinterpret_cast<HICON>(0x1290));
    EXPECT_EQ(icons[0].callbackMessage, kTrayMessage);
    EXPECT_EQ(icons[0].window, m_window);
}

struct SizeCase
{
    const char* name;
    DWORD size;
    BOOL accepted;
    size_t tipLength; // of a 100-character tip
};
Q57_PRINT_CASE_AS_NAME(SizeCase)

class TrayRecordSizeTest : public TrayTest, public ::testing::WithParamInterface<SizeCase>
{
};

TEST_P(TrayRecordSizeTest, TheDocumentedVersionsAreTaken)
{
    const std::wstring tip(100, L'x');
    NOTIFYICONDATAW data = Record(kIconId, NIF_MESSAGE | NIF_TIP, tip.c_str());
    data.cbSize = GetParam().size;
    EXPECT_EQ(Shell_NotifyIconW(NIM_ADD, &data), GetParam().accepted);
    const std::vector<sim::TrayIcon> icons = sim::TrayIcons();
    ASSERT_EQ(icons.size(), GetParam().accepted ? 1u : 0u);
    if (!icons.empty()) {
        EXPECT_EQ(icons[0].tip.size(), GetParam().tipLength);
    }
}

// The Windows build's record is 976 bytes; this build's WCHAR makes its own
// larger, so 976 is no size of this build's record.
INSTANTIATE_TEST_SUITE_P(Sizes, TrayRecordSizeTest,
                         ::testing::Values(SizeCase{"Whole", sizeof(NOTIFYICONDATAW), TRUE, 100},
                                           SizeCase{"Version3", NOTIFYICONDATAW_V3_SIZE, TRUE, 100},
                                           SizeCase{"Version2", NOTIFYICONDATAW_V2_SIZE, TRUE, 100},
                                           SizeCase{"Version1CutsTheTipTo63",
                                                    NOTIFYICONDATAW_V1_SIZE, TRUE, 63},
                                           SizeCase{"WindowsSizeOfAnotherLayout", 976, FALSE, 0},
                                           SizeCase{"Zero", 0, FALSE, 0}),
                         sim::CaseName());

TEST_F(TrayTest, AClickPostsTheCallbackWithTheMouseMessagesInLParam)
{
    ASSERT_TRUE(Call(NIM_ADD, kIconId));
    ASSERT_TRUE(sim::ClickTrayIcon(m_window, kIconId, sim::MouseButton::Right));
    EXPECT_TRUE(Messages().empty()) << "posted, not sent";
    sim::DispatchPendingMessages();
    const std::vector<RecordedMessage> got = Messages();
    ASSERT_EQ(got.size(), 2u);
    for (const RecordedMessage& m : got) {
        EXPECT_EQ(m.window, m_window);
        EXPECT_EQ(m.message, kTrayMessage);
        EXPECT_EQ(m.wParam, kIconId);
    }
    EXPECT_EQ(got[0].lParam, WM_RBUTTONDOWN);
    EXPECT_EQ(got[1].lParam, WM_RBUTTONUP);
}

TEST_F(TrayTest, AVersion4IconGetsTheMessageAndIdInLParam)
{
    ASSERT_TRUE(Call(NIM_ADD, kIconId));
    NOTIFYICONDATAW data = Record(kIconId, 0, L"");
    data.uVersion = NOTIFYICON_VERSION_4;
    ASSERT_TRUE(Shell_NotifyIconW(NIM_SETVERSION, &data));
    ASSERT_TRUE(sim::SendTrayMouseMessage(m_window, kIconId, WM_LBUTTONDBLCLK));
    sim::DispatchPendingMessages();
    const std::vector<RecordedMessage> got = Messages();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(LOWORD(got[0].lParam), WM_LBUTTONDBLCLK);
    EXPECT_EQ(HIWORD(got[0].lParam), kIconId);
}

TEST_F(TrayTest, NoCallbackWithoutAnIconOrItsMessage)
{
    EXPECT_FALSE(sim::ClickTrayIcon(m_window, kIconId));
    ASSERT_TRUE(Call(NIM_ADD, kIconId, NIF_ICON));
    EXPECT_FALSE(sim::ClickTrayIcon(m_window, kIconId));
    sim::DispatchPendingMessages();
    EXPECT_TRUE(Messages().empty());
}

TEST_F(TrayTest, AShellRestartDropsTheIconsAndTellsTopLevelWindowsToAddThemAgain)
{
    RegisterClass(L"TrayChild");
    HWND child = CreateChild(L"TrayChild", m_window, 1, 0, 0, 5, 5);
    ASSERT_TRUE(Call(NIM_ADD, kIconId));
    const UINT taskbarCreated = RegisterWindowMessageW(L"TaskbarCreated");
    ASSERT_NE(taskbarCreated, 0u);
    bool wasSent = false;
    SetHook([&](HWND window, UINT message, WPARAM, LPARAM, LRESULT* result) {
        if (message != taskbarCreated) {
            return false;
        }
        wasSent = InSendMessage() != FALSE;
        NOTIFYICONDATAW data = Record(kIconId, NIF_MESSAGE | NIF_ICON | NIF_TIP, L"again");
        data.hWnd = window;
        Shell_NotifyIconW(NIM_ADD, &data);
        *result = 0;
        return true;
    });
    ClearMessages();
    sim::RestartShell();
    EXPECT_TRUE(sim::TrayIcons().empty());
    sim::DispatchPendingMessages();
    EXPECT_EQ(CountOf(MessagesOf(m_window), taskbarCreated), 1);
    EXPECT_EQ(CountOf(MessagesOf(child), taskbarCreated), 0);
    EXPECT_TRUE(wasSent);
    const std::vector<sim::TrayIcon> icons = sim::TrayIcons();
    ASSERT_EQ(icons.size(), 1u);
    EXPECT_EQ(icons[0].tip, L"again");
}

TEST_F(TrayTest, AnIconLeftBehindIsAProblemOfTheTest)
{
    ASSERT_TRUE(Call(NIM_ADD, kIconId, NIF_TIP, L"left"));
    bool reported = false;
    for (const std::string& problem : sim::MachineProblems()) {
        reported |= problem.find("tray icon") != std::string::npos &&
                    problem.find("left") != std::string::npos;
    }
    EXPECT_TRUE(reported);
}

} // namespace
