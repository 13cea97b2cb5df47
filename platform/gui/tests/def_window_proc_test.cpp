// DefWindowProcW's defaults and the calls built on them.
#include "gui_fixture.h"

#include <sim/message_loop.h>

namespace {

// Drives one window through messages and window calls and compares the outcome with the list of
// messages the window received. SetUp gives a test a titled popup and an empty message record, so
// an expected list holds just what the test's own calls caused. A hook can answer a message before
// the default handling sees it, which lets a test stop a chain halfway. The text cases run on the
// same window through a second, parameterised fixture. Tests on ownership, searching and hit
// testing create further windows beside it.
class DefWindowProcTest : public GuiTest
{
protected:
    void SetUp() override
    {
        RegisterClass(L"Recorder");
        m_window = CreateTopLevel(L"Recorder", WS_POPUP, 0, 0, 100, 100, nullptr, L"First");
        // Creating the window sends messages of its own. Left in the record, they would come first
        // in the exact lists compared below.
        ClearMessages();
    }

    HWND m_window = nullptr;
};

TEST_F(DefWindowProcTest, CloseDestroysTheWindow)
{
    SendMessageW(m_window, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(m_window));
    // The record outlives the window, so it can still be read by the old handle. The order
    // matters: WM_CLOSE leads to the destruction, and WM_NCDESTROY comes last.
    EXPECT_EQ(MessagesOf(m_window), (std::vector<UINT>{WM_CLOSE, WM_DESTROY, WM_NCDESTROY}));
}

TEST_F(DefWindowProcTest, SysCommandCloseSendsClose)
{
    // Returning true ends the handling with *result as the answer. WM_CLOSE therefore stops here,
    // while WM_SYSCOMMAND gets false and goes on to the default procedure under test.
    SetHook([](HWND, UINT message, WPARAM, LPARAM, LRESULT* result) {
        *result = 0;
        return message == WM_CLOSE; // the window stays, as the panel's does
    });
    SendMessageW(m_window, WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_TRUE(IsWindow(m_window));
    // A count is compared instead of the whole list because WM_SYSCOMMAND itself stands in the
    // record too.
    EXPECT_EQ(CountOf(MessagesOf(m_window), WM_CLOSE), 1);
}

struct TextCase
{
    const char* name;
    // Counted in characters with room for the terminating zero, so at most capacity - 1 characters
    // of the title fit.
    int capacity;
    // The number of characters copied, without the terminating zero.
    int expectedCount;
    const wchar_t* expectedText;
};

class WindowTextTest : public DefWindowProcTest, public ::testing::WithParamInterface<TextCase>
{
};

TEST_P(WindowTextTest, GetWindowTextCutsToTheBuffer)
{
    const TextCase& c = GetParam();
    // The title has 13 characters: 5, a space and 7.
    ASSERT_TRUE(SetWindowTextW(m_window, L"q57mz Disable"));
    wchar_t buffer[32];
    // The filler shows whether the call wrote at all: with a capacity of 1 the expected empty
    // string appears only if the terminator was stored.
    wcscpy(buffer, L"untouched");
    EXPECT_EQ(GetWindowTextW(m_window, buffer, c.capacity), c.expectedCount);
    if (c.capacity > 0) {
        EXPECT_STREQ(buffer, c.expectedText);
    }
    // The length is that of the stored title, so it stays 13 even when the copy was cut to 5.
    EXPECT_EQ(GetWindowTextLengthW(m_window), 13);
}

INSTANTIATE_TEST_SUITE_P(Cases, WindowTextTest,
                         ::testing::Values(TextCase{"WholeText", 32, 13, L"q57mz Disable"},
                                           TextCase{"ExactFit", 14, 13, L"q57mz Disable"},
                                           TextCase{"Cut", 6, 5, L"q57mz"},
                                           TextCase{"OneCharacterBuffer", 1, 0, L""}),
                         [](const ::testing::TestParamInfo<TextCase>& info) {
                             return info.param.name;
                         });

TEST_F(DefWindowProcTest, SetTextGoesThroughWmSetText)
{
    SetWindowTextW(m_window, L"Second");
    EXPECT_EQ(MessagesOf(m_window), std::vector<UINT>{WM_SETTEXT});
}

TEST_F(DefWindowProcTest, FindWindowFindsTopLevelWindowsByClassAndTitle)
{
    // The child shares m_window's class, so the class-only search below could return it if child
    // windows took part.
    HWND child = CreateChild(L"Recorder", m_window, 1, 0, 0, 10, 10);
    (void)child;
    // Class names match without regard to case, and a null title accepts any title.
    EXPECT_EQ(FindWindowW(L"RECORDER", nullptr), m_window);
    EXPECT_EQ(FindWindowW(L"Recorder", L"first"), m_window);
    EXPECT_EQ(FindWindowW(L"Recorder", L"Other"), nullptr);
    EXPECT_EQ(FindWindowW(L"q57MZUSB Class", nullptr), nullptr);
}

TEST_F(DefWindowProcTest, FindWindowFindsAWindowOfAnotherModule)
{
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcW;
    // A module handle of its own for the class. FindWindowW takes no module, so it has to find the
    // window by class name alone.
    wc.hInstance = reinterpret_cast<HINSTANCE>(0x9000);
    wc.lpszClassName = L"q57MZUSB Class";
    ASSERT_NE(RegisterClassExW(&wc), 0);
    HWND panel = CreateWindowExW(0, L"q57MZUSB Class", L"", WS_POPUP, 0, 0, 10, 10, nullptr,
                                 nullptr, wc.hInstance, nullptr);
    EXPECT_EQ(FindWindowW(L"q57MZUSB Class", nullptr), panel);
    // The window goes first, since a class cannot be unregistered while a window of it exists.
    DestroyWindow(panel);
    EXPECT_EQ(FindWindowW(L"q57MZUSB Class", nullptr), nullptr);
    UnregisterClassW(L"q57MZUSB Class", wc.hInstance);
}

TEST_F(DefWindowProcTest, PopupAnswersGetParentWithItsOwner)
{
    HWND popup = CreateTopLevel(L"Recorder", WS_POPUP, 0, 0, 10, 10, m_window);
    HWND overlapped = CreateTopLevel(L"Recorder", WS_OVERLAPPED, 0, 0, 10, 10, m_window);
    // Both windows have m_window as owner, but GetParent reports an owner just for WS_POPUP. For
    // the overlapped one the owner must be read from GWLP_HWNDPARENT.
    EXPECT_EQ(GetParent(popup), m_window);
    EXPECT_EQ(GetParent(overlapped), nullptr);
    EXPECT_EQ(reinterpret_cast<HWND>(GetWindowLongPtrW(overlapped, GWLP_HWNDPARENT)), m_window);
}

TEST_F(DefWindowProcTest, HitTestKnowsClientCaptionAndOutside)
{
    // Covers x from 100 to 299 and y from 100 to 199 on the screen, which the points below rely
    // on.
    HWND framed =
        CreateTopLevel(L"Recorder", WS_POPUP | WS_CAPTION | WS_SYSMENU, 100, 100, 200, 100);
    const int frame = GetSystemMetrics(SM_CXDLGFRAME);
    auto hit = [&](int x, int y) {
        // WM_NCHITTEST takes screen coordinates, x in the low word and y in the high word.
        return SendMessageW(framed, WM_NCHITTEST, 0, MAKELPARAM(x, y));
    };
    EXPECT_EQ(hit(150, 150), HTCLIENT);
    EXPECT_EQ(hit(150, 100 + frame + 1), HTCAPTION);
    // The frame's right side starts at 300 - frame, so this is the last column inside it, where
    // the close button ends.
    EXPECT_EQ(hit(300 - frame - 1, 100 + frame + 1), HTCLOSE);
    EXPECT_EQ(hit(100, 150), HTBORDER);
    EXPECT_EQ(hit(50, 50), HTNOWHERE);
}

TEST_F(DefWindowProcTest, UnknownMessagesGiveZero)
{
    EXPECT_EQ(DefWindowProcW(m_window, WM_USER + 100, 1, 2), 0);
    EXPECT_EQ(DefWindowProcW(m_window, WM_GETDLGCODE, 0, 0), 0);
}

} // namespace
