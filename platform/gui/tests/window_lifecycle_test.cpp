// Creation and destruction of windows: the order of messages, failures,
// window values and the class rules.
#include "gui_fixture.h"

namespace {

// Creates, changes and destroys windows through the Win32 calls and compares the messages
// received, the return values and the last error with fixed expectations. SetUp registers the
// class Recorder before each test of this fixture, and the helpers of GuiTest give back the
// messages its windows got, per window or as one sequence over several windows. Tests that look at
// a single call first drop the messages of creation with ClearMessages. A hook can answer a
// message itself by returning true with a result, or let it go on by returning false. The
// parameterised tests further down check class registration alone and create no window.
class WindowLifecycleTest : public GuiTest
{
protected:
    void SetUp() override { RegisterClass(L"Recorder"); }
};

// The filter for Sequence. Messages outside this list do not take part in the comparison, while
// the two destroy messages are in it so that an unexpected destruction during creation shows up.
const std::vector<UINT> kLifecycle = {WM_GETMINMAXINFO, WM_NCCREATE, WM_NCCALCSIZE,
                                      WM_CREATE,        WM_SIZE,     WM_MOVE,
                                      WM_PARENTNOTIFY,  WM_DESTROY,  WM_NCDESTROY};

TEST_F(WindowLifecycleTest, CreationSendsTheDocumentedMessagesInOrder)
{
    HWND top = CreateTopLevel(L"Recorder", WS_OVERLAPPEDWINDOW, 10, 10, 300, 200);
    // The child has no sizing frame and gets no WM_GETMINMAXINFO. Its creation ends with
    // WM_PARENTNOTIFY to the parent, after the child's own WM_MOVE.
    HWND child = CreateChild(L"Recorder", top, 7, 5, 5, 50, 20);
    const std::vector<std::pair<HWND, UINT>> expected = {
        {top, WM_GETMINMAXINFO}, {top, WM_NCCREATE}, {top, WM_NCCALCSIZE}, {top, WM_CREATE},
        {top, WM_SIZE},          {top, WM_MOVE},     {child, WM_NCCREATE}, {child, WM_NCCALCSIZE},
        {child, WM_CREATE},      {child, WM_SIZE},   {child, WM_MOVE},     {top, WM_PARENTNOTIFY}};
    EXPECT_EQ(Sequence(kLifecycle), expected);
}

// An owned window is destroyed completely before its owner gets WM_DESTROY. Within the tree
// WM_DESTROY then runs from the parent down, and WM_NCDESTROY from the innermost child back up.
TEST_F(WindowLifecycleTest, DestroyingAParentSendsDestroyParentFirstAndNcDestroyChildrenFirst)
{
    HWND top = CreateTopLevel(L"Recorder", WS_POPUP, 0, 0, 300, 200);
    HWND child = CreateChild(L"Recorder", top, 1, 0, 0, 50, 20);
    HWND grandchild = CreateChild(L"Recorder", child, 2, 0, 0, 10, 10);
    HWND owned = CreateTopLevel(L"Recorder", WS_POPUP, 0, 0, 30, 30, top);
    ClearMessages();
    ASSERT_TRUE(DestroyWindow(top));
    const std::vector<std::pair<HWND, UINT>> expected = {
        {owned, WM_DESTROY},   {owned, WM_NCDESTROY},    {top, WM_DESTROY},
        {child, WM_DESTROY},   {grandchild, WM_DESTROY}, {grandchild, WM_NCDESTROY},
        {child, WM_NCDESTROY}, {top, WM_NCDESTROY}};
    EXPECT_EQ(Sequence({WM_DESTROY, WM_NCDESTROY}), expected);
    // The handles of the children and of the owned window must die with the one window that was
    // destroyed explicitly.
    for (HWND gone : {top, child, grandchild, owned}) {
        EXPECT_FALSE(IsWindow(gone));
    }
}

TEST_F(WindowLifecycleTest, ChildrenExistWhileTheParentHandlesDestroy)
{
    HWND top = CreateTopLevel(L"Recorder", WS_POPUP, 0, 0, 300, 200);
    HWND child = CreateChild(L"Recorder", top, 1, 0, 0, 50, 20);
    bool childAlive = false;
    // The check has to run inside the message, because after DestroyWindow returns the child is
    // gone either way. The hook only looks and returns false, so destruction goes on as usual.
    SetHook([&](HWND window, UINT message, WPARAM, LPARAM, LRESULT*) {
        if (window == top && message == WM_DESTROY) {
            childAlive = IsWindow(child) && GetDlgItem(top, 1) == child;
        }
        return false;
    });
    DestroyWindow(top);
    EXPECT_TRUE(childAlive);
}

// At WM_CREATE the window already exists, so refusing there takes it through the full destruction,
// with one WM_DESTROY and one WM_NCDESTROY, before CreateWindowExW gives null.
TEST_F(WindowLifecycleTest, CreateReturningMinusOneDestroysTheWindowAndGivesNull)
{
    HWND refused = nullptr;
    SetHook([&](HWND window, UINT message, WPARAM, LPARAM, LRESULT* result) {
        if (message == WM_CREATE) {
            // The handle is kept here because the caller gets null and would have no other way to
            // ask about the window.
            refused = window;
            *result = -1;
            return true;
        }
        return false;
    });
    EXPECT_EQ(CreateWindowExW(0, L"Recorder", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                              m_instance, nullptr),
              nullptr);
    EXPECT_FALSE(IsWindow(refused));
    const std::vector<UINT> messages = MessagesOf(refused);
    EXPECT_EQ(CountOf(messages, WM_DESTROY), 1);
    EXPECT_EQ(CountOf(messages, WM_NCDESTROY), 1);
}

// Refusing at WM_NCCREATE comes earlier than refusing at WM_CREATE: WM_CREATE is never sent, yet
// WM_NCDESTROY still arrives once. Data tied to a window can therefore be released in WM_NCDESTROY
// in both cases.
TEST_F(WindowLifecycleTest, NcCreateReturningFalseGivesNullWithoutCreate)
{
    SetHook([&](HWND, UINT message, WPARAM, LPARAM, LRESULT* result) {
        if (message == WM_NCCREATE) {
            *result = FALSE;
            return true;
        }
        return false;
    });
    EXPECT_EQ(CreateWindowExW(0, L"Recorder", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                              m_instance, nullptr),
              nullptr);
    EXPECT_EQ(Sequence({WM_CREATE}).size(), 0u);
    EXPECT_EQ(Sequence({WM_NCDESTROY}).size(), 1u);
}

TEST_F(WindowLifecycleTest, CreateStructCarriesTheCreationParameters)
{
    int parameter = 0;
    CREATESTRUCTW seen{};
    SetHook([&](HWND, UINT message, WPARAM, LPARAM lParam, LRESULT*) {
        if (message == WM_CREATE) {
            // The structure behind lParam is valid only while the message is handled, so it is
            // copied. The copy is shallow: lpszName is taken over as a pointer, not as text.
            seen = *reinterpret_cast<const CREATESTRUCTW*>(lParam);
        }
        return false;
    });
    HWND top = CreateWindowExW(WS_EX_TOOLWINDOW, L"Recorder", L"Title", WS_POPUP, 11, 12, 130, 140,
                               nullptr, nullptr, m_instance, &parameter);
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(seen.lpCreateParams, &parameter);
    EXPECT_EQ(seen.x, 11);
    EXPECT_EQ(seen.y, 12);
    EXPECT_EQ(seen.cx, 130);
    EXPECT_EQ(seen.cy, 140);
    EXPECT_EQ(seen.dwExStyle, static_cast<DWORD>(WS_EX_TOOLWINDOW));
    EXPECT_STREQ(seen.lpszName, L"Title");
    wchar_t title[16];
    // The returned length leaves out the terminating null: "Title" gives 5 although six characters
    // are written.
    EXPECT_EQ(GetWindowTextW(top, title, 16), 5);
    EXPECT_STREQ(title, L"Title");
}

TEST_F(WindowLifecycleTest, ChildWithoutParentIsRefused)
{
    EXPECT_EQ(CreateWindowExW(0, L"Recorder", L"", WS_CHILD, 0, 0, 10, 10, nullptr, nullptr,
                              m_instance, nullptr),
              nullptr);
    // The last error tells this refusal, a top-level window with WS_CHILD, from other reasons for
    // a null handle.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TLW_WITH_WSCHILD));
}

TEST_F(WindowLifecycleTest, UnknownClassIsRefused)
{
    EXPECT_EQ(CreateWindowExW(0, L"Nobody", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                              m_instance, nullptr),
              nullptr);
}

// For a child window the menu argument of creation carries its identifier. GetDlgItem,
// GetDlgCtrlID and GWL_ID must agree on it, and an identifier without a window gives null.
TEST_F(WindowLifecycleTest, ChildIdentifiersFindTheirWindows)
{
    HWND top = CreateTopLevel(L"Recorder", WS_POPUP, 0, 0, 100, 100);
    HWND a = CreateChild(L"Recorder", top, 0x200, 0, 0, 10, 10);
    HWND b = CreateChild(L"Recorder", top, 0x201, 10, 0, 10, 10);
    EXPECT_EQ(GetDlgItem(top, 0x201), b);
    EXPECT_EQ(GetDlgCtrlID(a), 0x200);
    EXPECT_EQ(GetWindowLongW(b, GWL_ID), 0x201);
    EXPECT_EQ(GetParent(a), top);
    EXPECT_EQ(GetDlgItem(top, 0x300), nullptr);
}

TEST_F(WindowLifecycleTest, UserDataAndExtraBytesKeepTheirValues)
{
    HWND top = CreateTopLevel(L"Recorder", WS_POPUP, 0, 0, 100, 100);
    int record = 0;
    // The call returns the value it replaces, which is 0 for a new window.
    EXPECT_EQ(SetWindowLongPtrW(top, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&record)), 0);
    EXPECT_EQ(GetWindowLongPtrW(top, GWLP_USERDATA), reinterpret_cast<LONG_PTR>(&record));
    SetWindowLongPtrW(top, 0, 0x1122334455667788);
    EXPECT_EQ(GetWindowLongPtrW(top, 0), 0x1122334455667788);
    // The 8 bytes are stored with the lowest first, so offset 4 holds the upper half of
    // 0x1122334455667788, which is 0x11223344.
    EXPECT_EQ(GetWindowLongW(top, 4), 0x11223344);
    // The class has 8 extra bytes: an 8-byte value at 4 does not fit.
    SetLastError(0);
    // Zero could also be a stored value. The last error, cleared beforehand, is what shows that
    // the read was refused.
    EXPECT_EQ(GetWindowLongPtrW(top, 4), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_INDEX));
}

// Answers one message itself and hands the others to the procedure it replaced, which it finds in
// GWLP_USERDATA. That slot must be filled before another message reaches the window, and the
// window cannot use it for anything else.
LRESULT CALLBACK Subclass(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_USER + 9) {
        return 99;
    }
    auto previous = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(window, GWLP_USERDATA));
    return CallWindowProcW(previous, window, message, wParam, lParam);
}

TEST_F(WindowLifecycleTest, ReplacingTheProcedureSubclassesTheWindow)
{
    HWND top = CreateTopLevel(L"Recorder", WS_POPUP, 0, 0, 100, 100);
    const LONG_PTR previous =
        SetWindowLongPtrW(top, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Subclass));
    // No message may be sent to the window between the two calls, since Subclass would then find
    // no previous procedure to call.
    SetWindowLongPtrW(top, GWLP_USERDATA, previous);
    EXPECT_EQ(SendMessageW(top, WM_USER + 9, 0, 0), 99);
    ClearMessages();
    SendMessageW(top, WM_USER + 10, 0, 0);
    // The message passes through Subclass and is recorded exactly once by the original procedure.
    EXPECT_EQ(MessagesOf(top), std::vector<UINT>{WM_USER + 10});
}

TEST_F(WindowLifecycleTest, ClassWithWindowsCannotBeUnregistered)
{
    HWND top = CreateTopLevel(L"Recorder", WS_POPUP, 0, 0, 100, 100);
    EXPECT_FALSE(UnregisterClassW(L"Recorder", m_instance));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_HAS_WINDOWS));
    DestroyWindow(top);
    // Class names are compared without regard to case, so the lower-case spelling removes
    // Recorder, and the next attempt finds nothing.
    EXPECT_TRUE(UnregisterClassW(L"recorder", m_instance));
    EXPECT_FALSE(UnregisterClassW(L"Recorder", m_instance));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_DOES_NOT_EXIST));
    // Leaves the class registered, as SetUp had it at the start of the test.
    RegisterClass(L"Recorder");
}

LRESULT CALLBACK Plain(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcW(window, message, wParam, lParam);
}

// One pair of registrations under the same name. The field name becomes the suffix of the test's
// name, so it may hold only letters, digits and underscores.
struct RegistrationCase
{
    const char* name;
    UINT firstStyle;
    HINSTANCE firstModule;
    UINT secondStyle;
    HINSTANCE secondModule;
    bool secondSucceeds;
};

class ClassRegistrationTest : public ::testing::TestWithParam<RegistrationCase>
{
};

// Returns 0 when the registration is refused. The class name is fixed, so two calls differ only in
// style and module.
ATOM RegisterPlain(UINT style, HINSTANCE module)
{
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = style;
    wc.lpfnWndProc = Plain;
    wc.hInstance = module;
    wc.lpszClassName = L"Twice";
    return RegisterClassExW(&wc);
}

TEST_P(ClassRegistrationTest, SecondRegistrationOfOneName)
{
    const RegistrationCase& c = GetParam();
    ASSERT_NE(RegisterPlain(c.firstStyle, c.firstModule), 0);
    EXPECT_EQ(RegisterPlain(c.secondStyle, c.secondModule) != 0, c.secondSucceeds);
    // The cases share one name, so a class left behind could make the first registration of the
    // next case fail. The results are ignored, because the second call has nothing to remove where
    // the second registration was refused.
    UnregisterClassW(L"Twice", c.firstModule);
    UnregisterClassW(L"Twice", c.secondModule);
}

// Made-up values that only have to differ from each other; no module is loaded for them.
const auto kModuleA = reinterpret_cast<HINSTANCE>(0x1000);
const auto kModuleB = reinterpret_cast<HINSTANCE>(0x2000);

// A local class name is unique within its module, so two modules may both use it. A global class
// takes the name for other modules too, whether they ask for a local or a global one.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClassRegistrationTest,
    ::testing::Values(
        RegistrationCase{"LocalTwiceInOneModule", 0, kModuleA, 0, kModuleA, false},
        RegistrationCase{"LocalInTwoModules", 0, kModuleA, 0, kModuleB, true},
        RegistrationCase{"GlobalThenLocalElsewhere", CS_GLOBALCLASS, kModuleA, 0, kModuleB, false},
        RegistrationCase{"GlobalTwice", CS_GLOBALCLASS, kModuleA, CS_GLOBALCLASS, kModuleB, false}),
    [](const ::testing::TestParamInfo<RegistrationCase>& info) { return info.param.name; });

TEST_F(WindowLifecycleTest, GlobalClassServesEveryModule)
{
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_GLOBALCLASS | CS_DBLCLKS;
    wc.lpfnWndProc = Plain;
    wc.cbWndExtra = 4;
    wc.hInstance = m_instance;
    wc.lpszClassName = L"Shared";
    ASSERT_NE(RegisterClassExW(&wc), 0);
    // Neither the module handle nor the spelling matches the registration; the global class must
    // be found all the same.
    HWND window = CreateWindowExW(0, L"SHARED", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                  reinterpret_cast<HINSTANCE>(0x7000), nullptr);
    EXPECT_NE(window, nullptr);
    WNDCLASSEXW info{};
    info.cbSize = sizeof info;
    EXPECT_NE(GetClassInfoExW(nullptr, L"Shared", &info), 0);
    EXPECT_EQ(info.style, static_cast<UINT>(CS_GLOBALCLASS | CS_DBLCLKS));
    EXPECT_EQ(info.cbWndExtra, 4);
    DestroyWindow(window);
    EXPECT_TRUE(UnregisterClassW(L"Shared", m_instance));
}

TEST_F(WindowLifecycleTest, PopupWithDefaultPositionGetsZeroAndOverlappedGetsADefault)
{
    HWND popup =
        CreateTopLevel(L"Recorder", WS_POPUP | WS_CAPTION, CW_USEDEFAULT, 0, CW_USEDEFAULT, 0);
    RECT rect{};
    GetWindowRect(popup, &rect);
    EXPECT_EQ(rect.left, 0);
    EXPECT_EQ(rect.right - rect.left, 0);
    // WS_OVERLAPPED is zero, so a window is overlapped when it has neither WS_POPUP nor WS_CHILD.
    // Only for such windows does CW_USEDEFAULT choose a place and size; for the popup above it
    // turns into 0.
    HWND overlapped =
        CreateTopLevel(L"Recorder", WS_OVERLAPPED, CW_USEDEFAULT, 0, CW_USEDEFAULT, 0);
    GetWindowRect(overlapped, &rect);
    EXPECT_GT(rect.right - rect.left, 0);
    EXPECT_GT(rect.bottom - rect.top, 0);
}

TEST_F(WindowLifecycleTest, ClientAreaLeavesOutFrameCaptionAndMenu)
{
    HMENU menu = CreateMenu();
    AppendMenuW(menu, MF_STRING, 1, L"&File");
    HWND top = CreateWindowExW(0, L"Recorder", L"", WS_POPUP | WS_CAPTION | WS_SYSMENU, 100, 50,
                               400, 300, nullptr, menu, m_instance, nullptr);
    RECT client{};
    GetClientRect(top, &client);
    // A caption without WS_THICKFRAME gives the dialog frame. With a frame 3 pixels wide, for
    // example, the client width is 394 and its left edge lies at 103 on the screen.
    const int frame = GetSystemMetrics(SM_CXDLGFRAME);
    EXPECT_EQ(client.right, 400 - 2 * frame);
    EXPECT_EQ(client.bottom, 300 - 2 * GetSystemMetrics(SM_CYDLGFRAME) -
                                 GetSystemMetrics(SM_CYCAPTION) - GetSystemMetrics(SM_CYMENU));
    POINT origin{0, 0};
    ClientToScreen(top, &origin);
    EXPECT_EQ(origin.x, 100 + frame);
    HWND child = CreateChild(L"Recorder", top, 1, 10, 20, 30, 40);
    POINT inChild{0, 0};
    // A null target window stands for the screen. The child's place counts from the parent's
    // client area, so its offset of 10, 20 adds to the parent's client origin.
    MapWindowPoints(child, nullptr, &inChild, 1);
    EXPECT_EQ(inChild.x, origin.x + 10);
    EXPECT_EQ(inChild.y, origin.y + 20);
    ScreenToClient(child, &inChild);
    EXPECT_EQ(inChild.x, 0);
    EXPECT_EQ(inChild.y, 0);
}

TEST_F(WindowLifecycleTest, MoveWindowSendsPositionMessagesAndResizesTheClient)
{
    HWND top = CreateTopLevel(L"Recorder", WS_POPUP, 0, 0, 100, 100);
    ClearMessages();
    MoveWindow(top, 20, 30, 200, 150, FALSE);
    // The rectangle changes in both position and size, so WM_MOVE and WM_SIZE both follow. The
    // list is not filtered: an additional message would fail the test.
    const std::vector<UINT> expected = {WM_WINDOWPOSCHANGING, WM_NCCALCSIZE, WM_WINDOWPOSCHANGED,
                                        WM_MOVE, WM_SIZE};
    EXPECT_EQ(MessagesOf(top), expected);
    RECT client{};
    GetClientRect(top, &client);
    EXPECT_EQ(client.right, 200);
    EXPECT_EQ(client.bottom, 150);
}

TEST_F(WindowLifecycleTest, TopmostAndShowWindowChangeTheWindowState)
{
    HWND top = CreateTopLevel(L"Recorder", WS_POPUP, 0, 0, 100, 100);
    EXPECT_FALSE(IsWindowVisible(top));
    // ShowWindow returns whether the window was visible before, not whether the call succeeded.
    // That is why FALSE is right here and TRUE is right when hiding it below.
    EXPECT_FALSE(ShowWindow(top, SW_SHOWNORMAL));
    EXPECT_TRUE(IsWindowVisible(top));
    EXPECT_EQ(GetForegroundWindow(), top);
    SetWindowPos(top, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE);
    EXPECT_NE(GetWindowLongW(top, GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
    SetWindowPos(top, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE);
    EXPECT_EQ(GetWindowLongW(top, GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
    EXPECT_TRUE(ShowWindow(top, SW_HIDE));
    EXPECT_FALSE(IsWindowVisible(top));
    EXPECT_EQ(GetForegroundWindow(), nullptr);
}

TEST_F(WindowLifecycleTest, HiddenParentHidesItsChildren)
{
    HWND top = CreateTopLevel(L"Recorder", WS_POPUP, 0, 0, 100, 100);
    HWND child = CreateChild(L"Recorder", top, 1, 0, 0, 10, 10);
    // The child itself is not touched between the two checks. IsWindowVisible also looks at the
    // parents, so showing the parent is enough to change the answer.
    EXPECT_FALSE(IsWindowVisible(child));
    ShowWindow(top, SW_SHOW);
    EXPECT_TRUE(IsWindowVisible(child));
}

TEST_F(WindowLifecycleTest, EnableWindowReportsThePreviousStateAndSendsEnable)
{
    HWND top = CreateTopLevel(L"Recorder", WS_POPUP, 0, 0, 100, 100);
    ClearMessages();
    // The result tells whether the window was disabled before: FALSE on disabling an enabled
    // window, TRUE on enabling it again.
    EXPECT_FALSE(EnableWindow(top, FALSE));
    EXPECT_FALSE(IsWindowEnabled(top));
    EXPECT_TRUE(EnableWindow(top, TRUE));
    EXPECT_TRUE(IsWindowEnabled(top));
    EXPECT_EQ(CountOf(MessagesOf(top), WM_ENABLE), 2);
}

} // namespace
