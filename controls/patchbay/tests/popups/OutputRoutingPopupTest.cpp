// The output-routing popup: up and down within the channel count, alone and
// paired, the pairing toggle with its picture, "Reset", and a notification
// after every command.
#include "controls/patchbay/OutputRoutingPopup.h"
#include "controls/patchbay/tests/popups/PopupFixture.h"

#include <sim/message_box.h>
#include <sim/menu_choice.h>

#include <string>

namespace {

// Runs the output-routing popup on a channel map owned by the fixture and checks the map, the
// labels and the messages it posts. Create opens the window and discards what was posted
// meanwhile; Command then sends button commands directly, without the mouse. Labels and the
// background picture are judged by their pixels. Counting the notifications also empties their
// list, so each count covers only the time since the one before.
constexpr int ROUTING_ID = 0xD02;
constexpr COLORREF LABEL_TEXT = 0x989796;
constexpr COLORREF LABEL_FILL = 0x1A1816;

class OutputRoutingPopupTest : public PopupFixture
{
protected:
    // The popup edits m_map in place, so a test that needs other starting entries sets them before
    // this call. A failed ASSERT here leaves only this method, not the test.
    void Create(int outputs)
    {
        m_routing = CreateOutputRoutingWindow(m_instance, m_panel, ROUTING_ID, 30, 40, 120, 4,
                                              outputs, L"IDB_BAK_REV_A", L"VR_F_VIRTUAL",
                                              L"IDB_MIX_ON", L"IDB_MIX_OFF", m_map);
        ASSERT_NE(m_routing, nullptr);
        ShowWindow(m_routing, SW_SHOW);
        PumpMessages();
        Notifications();
    }

    void Command(int id)
    {
        SendMessageW(m_routing, WM_COMMAND, MAKEWPARAM(id, 1), 0);
        PumpMessages();
    }
    void Up(int output) { Command(IDC_OUTPUT_ROUTING_UP + output); }
    void Down(int output) { Command(IDC_OUTPUT_ROUTING_DOWN + output); }
    HWND Item(int id) const { return GetDlgItem(m_routing, id); }

    // The label of `output` shows `number`, as a label made with it does.
    bool Shows(int output, int number)
    {
        // Labels count from 1 while the map counts from 0, so map entry 2 is shown as 3. The
        // reference needs the size and colours of the popup's own labels, or the snapshots would
        // differ for equal numbers.
        const std::wstring text = std::to_wstring(number);
        HWND reference = CreateSmallText(m_instance, m_panel, 0x999, 0, 0, 20, 23, LABEL_TEXT,
                                         LABEL_FILL, text.c_str());
        const bool same = Snapshot(Item(IDC_OUTPUT_ROUTING_NUMBER + output)) == Snapshot(reference);
        DestroyWindow(reference);
        return same;
    }

    size_t NotificationCount()
    {
        size_t count = 0;
        for (const Posted& p : Notifications()) {
            EXPECT_EQ(p.wParam, static_cast<WPARAM>(MAKEWPARAM(ROUTING_ID, 0)));
            EXPECT_EQ(p.lParam, Handle(m_routing));
            ++count;
        }
        return count;
    }

    std::vector<COLORREF> Picture()
    {
        // Pending painting is done first, or the pixels could still be those of the previous
        // picture. The strip of 40 pixels is only compared with other strips.
        UpdateWindow(m_routing);
        HDC dc = GetDC(m_routing);
        std::vector<COLORREF> strip;
        for (int x = 0; x < 40; ++x) {
            strip.push_back(GetPixel(dc, x, 2));
        }
        ReleaseDC(m_routing, dc);
        return strip;
    }

    // The entry past the eighth lets a test see whether a ninth output is touched.
    int m_map[OUTPUT_ROUTING_MAX_OUTPUTS + 1] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
    HWND m_routing = nullptr;
};

TEST_F(OutputRoutingPopupTest, UpAndDownStayWithinTheChannelsAndAlwaysNotify)
{
    Create(4);
    // Output 3 is already on the last of four channels and output 0 on the first, so neither
    // moves, yet both commands notify.
    Up(3);
    Down(0);
    EXPECT_EQ(m_map[3], 3);
    EXPECT_EQ(m_map[0], 0);
    EXPECT_EQ(NotificationCount(), 2u);

    Up(1);
    EXPECT_EQ(m_map[1], 2);
    EXPECT_EQ(m_map[0], 0) << "not paired";
    EXPECT_TRUE(Shows(1, 3));
    Down(2);
    EXPECT_EQ(m_map[2], 1);
    EXPECT_TRUE(Shows(2, 2));
    EXPECT_EQ(NotificationCount(), 2u);
}

TEST_F(OutputRoutingPopupTest, PairedOutputsMoveTogetherOnlyWhenBothFit)
{
    Create(4);
    const std::vector<COLORREF> first = Picture();
    Command(IDC_OUTPUT_ROUTING_LINK);
    EXPECT_EQ(SendMessageW(Item(IDC_OUTPUT_ROUTING_LINK), BM_GETCHECK, 0, 0), 1);
    // The second output of each pair loses its buttons, outputs 1 and 3 here, while output 2 keeps
    // its own as the first of the second pair.
    EXPECT_FALSE(IsWindowVisible(Item(IDC_OUTPUT_ROUTING_UP + 1)));
    EXPECT_FALSE(IsWindowVisible(Item(IDC_OUTPUT_ROUTING_DOWN + 3)));
    EXPECT_TRUE(IsWindowVisible(Item(IDC_OUTPUT_ROUTING_UP + 2)));
    EXPECT_NE(Picture(), first) << "the other picture while paired";

    // A command for either output moves both: 0 and 1 become 1 and 2. The next Up gives 2 and 3,
    // and the one after is refused for both, as channel 4 does not exist.
    Up(1);
    EXPECT_EQ(m_map[0], 1);
    EXPECT_EQ(m_map[1], 2);
    EXPECT_TRUE(Shows(0, 2));
    Up(0);
    Up(0);
    EXPECT_EQ(m_map[0], 2) << "output 1 would leave the four channels";
    EXPECT_EQ(m_map[1], 3);
    // The pairing toggle and three Ups, the refused one included.
    EXPECT_EQ(NotificationCount(), 4u);

    Command(IDC_OUTPUT_ROUTING_LINK);
    EXPECT_EQ(Picture(), first);
    EXPECT_TRUE(IsWindowVisible(Item(IDC_OUTPUT_ROUTING_UP + 1)));
}

TEST_F(OutputRoutingPopupTest, ResetWhilePairedUnpairsAndRestoresEveryChannel)
{
    Create(4);
    const std::vector<COLORREF> first = Picture();
    Up(2);
    Command(IDC_OUTPUT_ROUTING_LINK);
    // Drops the notifications of the two commands above, so that the cancelled reset can be
    // checked for none.
    Notifications();

    // The answer is set before the command, because the message box opens and waits while the
    // command is being handled.
    sim::AnswerNextMessageBox(IDCANCEL);
    ASSERT_TRUE(sim::ChooseMenuCommand(m_routing, IDM_OUTPUT_ROUTING_RESET));
    PumpMessages();
    EXPECT_EQ(m_map[2], 3);
    EXPECT_EQ(NotificationCount(), 0u);

    sim::AnswerNextMessageBox(IDOK);
    ASSERT_TRUE(sim::ChooseMenuCommand(m_routing, IDM_OUTPUT_ROUTING_RESET));
    PumpMessages();
    EXPECT_EQ(m_map[2], 2);
    EXPECT_TRUE(Shows(2, 3));
    EXPECT_EQ(SendMessageW(Item(IDC_OUTPUT_ROUTING_LINK), BM_GETCHECK, 0, 0), 0);
    EXPECT_TRUE(IsWindowVisible(Item(IDC_OUTPUT_ROUTING_DOWN + 1)));
    EXPECT_EQ(Picture(), first);
    EXPECT_EQ(NotificationCount(), 1u);
    const std::vector<sim::ShownMessageBox> boxes = sim::ShownMessageBoxes();
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back().text, L"Are you sure ?");
    EXPECT_EQ(boxes.back().caption, L"Reset output channels");
    EXPECT_EQ(boxes.back().type, static_cast<UINT>(MB_OKCANCEL));
}

TEST_F(OutputRoutingPopupTest, EntriesOutOfRangeStartAtTheirOwnOutputAndShowingRewritesLabels)
{
    // With three outputs the valid channels are 0 to 2, so 6 is replaced by the output's own
    // index, 1.
    m_map[1] = 6;
    Create(3);
    EXPECT_EQ(m_map[1], 1);
    EXPECT_TRUE(Shows(1, 2));
    m_map[0] = 2;
    // The map was changed behind the popup's back, and the label catches up when the window is
    // shown. It is visible already, so it has to be hidden first.
    ShowWindow(m_routing, SW_HIDE);
    ShowWindow(m_routing, SW_SHOW);
    PumpMessages();
    EXPECT_TRUE(Shows(0, 3));
    // Paired with three outputs, output 2 has no partner and moves alone.
    Command(IDC_OUTPUT_ROUTING_LINK);
    Down(2);
    EXPECT_EQ(m_map[2], 1);
}

TEST_F(OutputRoutingPopupTest, NoMoreThanEightRowsAreMade)
{
    Create(9);
    EXPECT_NE(Item(IDC_OUTPUT_ROUTING_UP + 7), nullptr);
    EXPECT_EQ(Item(IDC_OUTPUT_ROUTING_UP + 8), nullptr);
    // There is no ninth row, so this command neither changes the map nor notifies, unlike a
    // refused move on a row that exists.
    Up(8);
    EXPECT_EQ(m_map[8], 8);
    EXPECT_EQ(NotificationCount(), 0u);
}

TEST_F(OutputRoutingPopupTest, AClickNotifiesAtTheReleaseAndTheCloseBoxHides)
{
    Create(2);
    SendMessageW(m_routing, WM_LBUTTONDOWN, MK_LBUTTON, Point(10, 10));
    EXPECT_EQ(NotificationCount(), 0u);
    SendMessageW(m_routing, WM_LBUTTONUP, 0, Point(10, 10));
    EXPECT_EQ(NotificationCount(), 1u);
    // The window must outlive its close box, hidden but still valid.
    SendMessageW(m_routing, WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_TRUE(IsWindow(m_routing));
    EXPECT_FALSE(IsWindowVisible(m_routing));
}

} // namespace
