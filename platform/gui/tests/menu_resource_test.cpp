// Menus, TrackPopupMenu and menu choices, and the resources USER reads:
// string tables, menu templates, accelerators, icons and cursors.
#include "gui_fixture.h"

#include <gui/resource_source.h>
#include <sim/expect_violation.h>
#include <sim/menu_choice.h>
#include <sim/message_loop.h>

#include <map>
#include <string>

namespace {

// Builds resources in their binary formats, UTF-16LE.
class CResourceBuilder
{
public:
    // Appends the low byte first, so 40002 (0x9C42) is stored as 42 9C. Returning the builder lets
    // a whole resource be written as one chain.
    CResourceBuilder& Word(WORD value)
    {
        m_bytes.push_back(static_cast<unsigned char>(value & 0xFF));
        m_bytes.push_back(static_cast<unsigned char>(value >> 8));
        return *this;
    }
    // Writes one word per character and a closing zero word, as menu templates expect. An empty
    // text is therefore a single zero word.
    CResourceBuilder& Text(const std::wstring& text)
    {
        for (wchar_t c : text) {
            Word(static_cast<WORD>(c));
        }
        return Word(0);
    }
    // Writes the length first and no terminator, the form string tables use. An empty text is
    // again one zero word, but here it is a count of 0.
    CResourceBuilder& Counted(const std::wstring& text)
    {
        Word(static_cast<WORD>(text.size()));
        for (wchar_t c : text) {
            Word(static_cast<WORD>(c));
        }
        return *this;
    }
    std::vector<unsigned char> Bytes() const { return m_bytes; }

private:
    std::vector<unsigned char> m_bytes;
};

const auto kModule = reinterpret_cast<HINSTANCE>(0x400000);

// Keyed by type and name, both as integers. FindTestResource hands out pointers into these
// vectors, so they hold only until the entry is replaced or the map is cleared.
std::map<std::pair<ULONG_PTR, ULONG_PTR>, std::vector<unsigned char>> g_resources;

// Answers only for kModule and only for integer types and names. A string name such as L"psize" is
// refused before the map is searched, so casting the pointers to integer keys is meaningful.
bool FindTestResource(HINSTANCE module, LPCWSTR type, LPCWSTR name, gui::ResourceBytes* out)
{
    if (module != kModule || !IS_INTRESOURCE(type) || !IS_INTRESOURCE(name)) {
        return false;
    }
    auto it =
        g_resources.find({reinterpret_cast<ULONG_PTR>(type), reinterpret_cast<ULONG_PTR>(name)});
    if (it == g_resources.end()) {
        return false;
    }
    *out = gui::ResourceBytes{it->second.data(), it->second.size()};
    return true;
}

class MenuResourceTest : public GuiTest
{
protected:
    void SetUp() override
    {
        m_previous = gui::SetResourceFinder(&FindTestResource);
        g_resources.clear();
        // Menu 119: "&File" with "Close" (0), a separator and "E&xit"
        // (40002); "Config" with a checked "Mix" (40042) and a grayed
        // "Later" (40050).
        CResourceBuilder menu;
        // The template header is two words, version 0 and no extra header bytes, so the first item
        // follows directly.
        menu.Word(0).Word(0);
        // A popup item has flags and text but no id word. Its children follow at once and run up
        // to the item marked MF_END.
        menu.Word(MF_POPUP).Text(L"&File");
        menu.Word(0).Word(0).Text(L"Close &Window\tALT-F4");
        // An item with flags 0, id 0 and empty text is read as a separator.
        menu.Word(0).Word(0).Text(L"");
        // MF_END closes the "&File" popup here, so the next item belongs to the top level again.
        menu.Word(MF_END).Word(40002).Text(L"E&xit");
        // MF_END makes this the last top-level item. Its own children still follow, and their list
        // ends at "Later".
        menu.Word(MF_POPUP | MF_END).Text(L"Config");
        menu.Word(MF_CHECKED).Word(40042).Text(L"Mix");
        menu.Word(MF_GRAYED | MF_END).Word(40050).Text(L"Later");
        Add(RT_MENU, 119, menu);
        // Strings 1 and 2 live in block 1; 18 in block 2.
        CResourceBuilder block1;
        // String n sits in block n / 16 + 1 at slot n % 16. String 1 is slot 1 of block 1, and
        // string 18 is slot 2 of block 18 / 16 + 1 = 2, which is why empty entries come first.
        block1.Counted(L"").Counted(L"q57mz v1.3").Counted(L"q57MZUSB Class");
        // Slots 3 to 15 are filled with empty strings, because a block holds 16 entries and a
        // reader finds a slot by stepping over the counts before it.
        for (int i = 3; i < 16; ++i) {
            block1.Counted(L"");
        }
        Add(RT_STRING, 1, block1);
        CResourceBuilder block2;
        block2.Counted(L"").Counted(L"").Counted(L"Eighteen");
        Add(RT_STRING, 2, block2);
        // Accelerators: Ctrl+S -> 40051, F5 -> 40003.
        CResourceBuilder accelerators;
        // Each entry is four words: flags, key, command and padding. FVIRTKEY makes the key a
        // virtual key code and not a character.
        accelerators.Word(FVIRTKEY | FCONTROL).Word('S').Word(40051).Word(0);
        // 0x80 marks the last entry of the table. VK_F1 + 4 is the key code of F5.
        accelerators.Word(FVIRTKEY | 0x80).Word(VK_F1 + 4).Word(40003).Word(0);
        Add(RT_ACCELERATOR, 116, accelerators);
        Add(RT_GROUP_ICON, 129, CResourceBuilder().Word(0));
        RegisterClass(L"Recorder");
        m_window = CreateTopLevel(L"Recorder", WS_POPUP | WS_CAPTION, 0, 0, 300, 200);
        // Creating the window already sends messages to its procedure, so the record is emptied
        // for the tests to see only what they cause.
        ClearMessages();
    }
    void TearDown() override
    {
        // The base class tears down while the test finder is still installed. The previous finder
        // comes back only afterwards.
        GuiTest::TearDown();
        gui::SetResourceFinder(m_previous);
    }

    static void Add(LPCWSTR type, WORD name, const CResourceBuilder& builder)
    {
        g_resources[{reinterpret_cast<ULONG_PTR>(type), name}] = builder.Bytes();
    }

    // Keeps the order of arrival. The low word of each value is the command id, and the high word
    // is 0 for a menu and 1 for an accelerator.
    std::vector<WPARAM> Commands() const
    {
        std::vector<WPARAM> commands;
        for (const RecordedMessage& m : Messages()) {
            if (m.message == WM_COMMAND) {
                commands.push_back(m.wParam);
            }
        }
        return commands;
    }

    HWND m_window = nullptr;
    gui::ResourceFinder m_previous = nullptr;
};

TEST_F(MenuResourceTest, MenuTemplateBuildsTheMenuTree)
{
    HMENU menu = LoadMenuW(kModule, MAKEINTRESOURCEW(119));
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(GetMenuItemCount(menu), 2);
    HMENU file = GetSubMenu(menu, 0);
    ASSERT_EQ(GetMenuItemCount(file), 3);
    EXPECT_EQ(GetMenuItemID(file, 2), 40002u);
    EXPECT_NE(GetMenuState(file, 1, MF_BYPOSITION) & MF_SEPARATOR, 0u);
    wchar_t text[32];
    // Id 0 is "Close &Window", found inside the submenu because a search by command descends into
    // popups. The 20 characters count the ampersand and the tab but not the terminator.
    EXPECT_EQ(GetMenuStringW(menu, 0, text, 32, MF_BYCOMMAND), 20);
    EXPECT_STREQ(text, L"Close &Window\tALT-F4");
    EXPECT_EQ(GetMenuState(menu, 40042, MF_BYCOMMAND), static_cast<UINT>(MF_CHECKED));
    EXPECT_EQ(GetMenuState(menu, 40050, MF_BYCOMMAND), static_cast<UINT>(MF_GRAYED));
    // For a popup the high byte of the state holds its item count, so the flag is masked out
    // before comparing.
    EXPECT_EQ(GetMenuState(menu, 0, MF_BYPOSITION) & MF_POPUP, static_cast<UINT>(MF_POPUP));
    EXPECT_TRUE(DestroyMenu(menu));
    // Destroying a menu destroys its submenus too, so the handle taken from GetSubMenu is dead as
    // well.
    EXPECT_FALSE(IsMenu(file));
}

TEST_F(MenuResourceTest, CheckMenuItemReportsThePreviousState)
{
    HMENU menu = LoadMenuW(kModule, MAKEINTRESOURCEW(119));
    // The result is the state before the call: the template starts 40042 checked, so unchecking
    // reports MF_CHECKED and checking again reports MF_UNCHECKED. An id that is not in the menu
    // gives -1.
    EXPECT_EQ(CheckMenuItem(menu, 40042, MF_BYCOMMAND | MF_UNCHECKED),
              static_cast<DWORD>(MF_CHECKED));
    EXPECT_EQ(CheckMenuItem(menu, 40042, MF_BYCOMMAND | MF_CHECKED),
              static_cast<DWORD>(MF_UNCHECKED));
    EXPECT_EQ(CheckMenuItem(menu, 12345, MF_BYCOMMAND | MF_CHECKED), static_cast<DWORD>(-1));
    DestroyMenu(menu);
}

TEST_F(MenuResourceTest, ClassMenuIsLoadedForEachWindowAndDestroyedWithIt)
{
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = kModule;
    wc.lpszMenuName = MAKEINTRESOURCEW(119);
    wc.lpszClassName = L"WithMenu";
    ASSERT_NE(RegisterClassExW(&wc), 0);
    // The menu argument is null, so the window gets its menu from the class's lpszMenuName.
    HWND window = CreateWindowExW(0, L"WithMenu", L"", WS_POPUP | WS_CAPTION | WS_SYSMENU, 0, 0,
                                  200, 200, nullptr, nullptr, kModule, nullptr);
    HMENU menu = GetMenu(window);
    ASSERT_NE(menu, nullptr);
    RECT client{};
    GetClientRect(window, &client);
    // The frame is taken off at top and bottom, then the caption and one row of menu bar. The
    // SM_CYMENU term shows that the loaded menu takes space from the client area.
    EXPECT_EQ(client.bottom, 200 - 2 * GetSystemMetrics(SM_CYDLGFRAME) -
                                 GetSystemMetrics(SM_CYCAPTION) - GetSystemMetrics(SM_CYMENU));
    DestroyWindow(window);
    EXPECT_FALSE(IsMenu(menu));
    UnregisterClassW(L"WithMenu", kModule);
}

TEST_F(MenuResourceTest, ChoosingFromTheMenuBarPostsTheCommand)
{
    HMENU loaded = LoadMenuW(kModule, MAKEINTRESOURCEW(119));
    ASSERT_TRUE(SetMenu(m_window, loaded));
    ASSERT_EQ(GetMenu(m_window), loaded);
    ASSERT_EQ(GetMenuState(loaded, 40042, MF_BYCOMMAND), static_cast<UINT>(MF_CHECKED));
    // Succeeds for an item that exists and is enabled, and its check mark is no obstacle. The
    // command is posted, so it reaches the record only after the dispatch below.
    EXPECT_TRUE(sim::ChooseMenuCommand(m_window, 40042));
    EXPECT_FALSE(sim::ChooseMenuCommand(m_window, 40050)); // grayed
    EXPECT_FALSE(sim::ChooseMenuCommand(m_window, 777));
    sim::DispatchPendingMessages();
    EXPECT_EQ(Commands(), std::vector<WPARAM>{MAKEWPARAM(40042, 0)});
}

// One way to end a popup menu. A choice of 0 means the menu is dismissed, and expectedResult holds
// an item id, not a truth value, when flags contain TPM_RETURNCMD.
struct PopupCase
{
    const char* name;
    UINT choice;
    UINT flags;
    BOOL expectedResult;
    bool expectCommand;
};

class PopupMenuTest : public MenuResourceTest, public ::testing::WithParamInterface<PopupCase>
{
};

TEST_P(PopupMenuTest, TrackPopupMenuAnswersWithTheChosenItem)
{
    const PopupCase& c = GetParam();
    HMENU popup = CreatePopupMenu();
    AppendMenuW(popup, MF_STRING, 10, L"One");
    AppendMenuW(popup, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(popup, MF_STRING | MF_CHECKED, 11, L"Two");
    // The choice must be set before TrackPopupMenu, which takes it as the user's answer.
    sim::SetPopupMenuChoice(c.choice);
    EXPECT_EQ(TrackPopupMenu(popup, c.flags, 40, 50, 0, m_window, nullptr), c.expectedResult);
    // Without TPM_RETURNCMD the command is posted to the owner, so the queue has to run before the
    // commands are counted.
    sim::DispatchPendingMessages();
    EXPECT_EQ(Commands().size(), c.expectCommand ? 1u : 0u);
    const auto tracked = sim::TrackedPopupMenus();
    ASSERT_EQ(tracked.size(), 1u);
    EXPECT_EQ(tracked[0].at.x, 40);
    EXPECT_EQ(tracked[0].chosen, c.choice);
    DestroyMenu(popup);
}

// With TPM_RETURNCMD the result is the item id, or 0 when dismissed, and no command is posted.
// Without it the result is TRUE even for a dismissed menu, so only the posted WM_COMMAND tells the
// two apart.
INSTANTIATE_TEST_SUITE_P(
    Cases, PopupMenuTest,
    ::testing::Values(PopupCase{"ChosenAndPosted", 11, TPM_RIGHTBUTTON, TRUE, true},
                      PopupCase{"ChosenAndReturned", 11, TPM_RETURNCMD, 11, false},
                      PopupCase{"DismissedReturnsZero", 0, TPM_RETURNCMD, 0, false},
                      PopupCase{"DismissedPostsNothing", 0, 0, TRUE, false}),
    [](const ::testing::TestParamInfo<PopupCase>& info) { return info.param.name; });

TEST_F(MenuResourceTest, StringsComeFromTheirBlocks)
{
    wchar_t text[100];
    EXPECT_EQ(LoadStringW(kModule, 1, text, 100), 10);
    EXPECT_STREQ(text, L"q57mz v1.3");
    EXPECT_EQ(LoadStringW(kModule, 2, text, 100), 14);
    EXPECT_STREQ(text, L"q57MZUSB Class");
    EXPECT_EQ(LoadStringW(kModule, 18, text, 100), 8);
    // A buffer of 5 holds 4 characters and the terminator, and the result counts only the
    // characters copied.
    EXPECT_EQ(LoadStringW(kModule, 2, text, 5), 4);
    EXPECT_STREQ(text, L"q57M");
    // String 7 is an empty slot of an existing block, while string 40 would be in block 40 / 16 +
    // 1 = 3, which was never added. Both give 0.
    EXPECT_EQ(LoadStringW(kModule, 7, text, 100), 0);
    EXPECT_STREQ(text, L"");
    EXPECT_EQ(LoadStringW(kModule, 40, text, 100), 0);
    const wchar_t* readOnly = nullptr;
    // With a buffer size of 0 the call stores a pointer to the string inside the resource. That
    // text has no terminator, so the next check passes the length 10 itself.
    EXPECT_EQ(LoadStringW(kModule, 1, reinterpret_cast<LPWSTR>(&readOnly), 0), 10);
    EXPECT_EQ(std::wstring(readOnly, 10), L"q57mz v1.3");
}

TEST_F(MenuResourceTest, AcceleratorsTurnKeysIntoCommands)
{
    HACCEL accelerators = LoadAcceleratorsW(kModule, MAKEINTRESOURCEW(116));
    ASSERT_NE(accelerators, nullptr);
    EXPECT_EQ(LoadAcceleratorsW(kModule, MAKEINTRESOURCEW(117)), nullptr);
    MSG f5{m_window, WM_KEYDOWN, VK_F1 + 4, 1, 0, {}, 0};
    // TranslateAcceleratorW sends WM_COMMAND directly, so it is recorded without running the
    // queue. Its high word is 1, as the check on Commands() expects.
    EXPECT_EQ(TranslateAcceleratorW(m_window, accelerators, &f5), 1);
    // The entry for S requires Ctrl, which is not held, so nothing is translated.
    MSG plainS{m_window, WM_KEYDOWN, 'S', 1, 0, {}, 0};
    EXPECT_EQ(TranslateAcceleratorW(m_window, accelerators, &plainS), 0);
    EXPECT_EQ(TranslateAcceleratorW(m_window, nullptr, &f5), 0);
    EXPECT_EQ(Commands(), std::vector<WPARAM>{MAKEWPARAM(40003, 1)});
    EXPECT_TRUE(DestroyAcceleratorTable(accelerators));
}

TEST_F(MenuResourceTest, IconsAndCursorsOfTheModuleExistOnlyAsResources)
{
    HICON icon = LoadIconW(kModule, MAKEINTRESOURCEW(129));
    ASSERT_NE(icon, nullptr);
    // Loading the same icon again gives the same shared handle, not a new one.
    EXPECT_EQ(LoadIconW(kModule, MAKEINTRESOURCEW(129)), icon);
    EXPECT_EQ(LoadIconW(kModule, MAKEINTRESOURCEW(130)), nullptr);
    EXPECT_EQ(LoadCursorW(kModule, L"psize"), nullptr);
    HINSTANCE module = nullptr;
    LPCWSTR name = nullptr;
    // Starts as true so that the later EXPECT_FALSE proves the call wrote it.
    bool cursor = true;
    ASSERT_TRUE(gui::DescribeIconOrCursor(icon, &module, &name, &cursor));
    EXPECT_EQ(module, kModule);
    // Compared as a pointer value, since the name is an integer id and not readable text.
    EXPECT_EQ(name, MAKEINTRESOURCEW(129));
    EXPECT_FALSE(cursor);
    // A null module means the system's own icons, which FindTestResource would refuse.
    EXPECT_NE(LoadIconW(nullptr, IDI_APPLICATION), nullptr);
}

} // namespace

namespace {

// A window of a class of its own, inside a death test's child process.
HWND CreateBareWindow(LPCWSTR className, WNDPROC proc, DWORD style)
{
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = proc;
    wc.lpszClassName = className;
    RegisterClassExW(&wc);
    return CreateWindowExW(0, className, L"", style, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                           nullptr);
}

TEST(PopupMenuMisuseTest, ChoosingAnItemTheMenuLacksStopsTheMachine)
{
    // A grayed item cannot be picked by a user, so scripting item 10 is an error of the test
    // itself and is reported as SimulationMisuse.
    EXPECT_VIOLATION(
        {
            HWND owner = CreateBareWindow(L"Owner", DefWindowProcW, WS_POPUP);
            HMENU popup = CreatePopupMenu();
            AppendMenuW(popup, MF_STRING | MF_GRAYED, 10, L"Grayed");
            sim::SetPopupMenuChoice(10);
            TrackPopupMenu(popup, TPM_RETURNCMD, 0, 0, 0, owner, nullptr);
        },
        sim::Rule::SimulationMisuse);
}

LRESULT CALLBACK NeverValidates(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Swallows WM_PAINT without BeginPaint or ValidateRect, so the window stays invalid and
    // WM_PAINT keeps being generated.
    return message == WM_PAINT ? 0 : DefWindowProcW(window, message, wParam, lParam);
}

TEST(MessageStormTest, AWindowThatNeverValidatesStopsTheMachine)
{
    // WS_VISIBLE matters, because a hidden window gets no WM_PAINT. The dispatch loop would then
    // never run dry, and the machine is expected to stop it.
    EXPECT_VIOLATION(
        {
            CreateBareWindow(L"Storm", NeverValidates, WS_POPUP | WS_VISIBLE);
            sim::DispatchPendingMessages();
        },
        sim::Rule::SimulationMisuse);
}

} // namespace
