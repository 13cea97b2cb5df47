// Every class created, painted and destroyed: the machine's end-of-test
// check fails a test that leaves a GDI object behind.
#include "controls/tests/ControlFixture.h"

#include "controls/WndBase.h"

namespace {

using AllControlsTest = ControlFixture;

// RDW_ALLCHILDREN carries the repaint to the controls on the panel, and RDW_UPDATENOW runs it
// before the call returns. Whatever a control takes while painting is therefore taken before the
// windows are destroyed.
void PaintAll(HWND panel)
{
    RedrawWindow(panel, nullptr, nullptr,
                 RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
}

TEST_F(AllControlsTest, EveryClassReleasesWhatItTookWhenDestroyed)
{
    // Comes before the button objects are created and is undone only after they are gone.
    ASSERT_NE(RegisterWndBaseClass(m_instance), 0);
    const HINSTANCE i = m_instance;
    const HWND p = m_panel;
    // The order matters below, where two controls are picked by index. The ids run from 1 to 15
    // and the button objects go on from 16, so no two children of the panel share one.
    std::vector<HWND> controls = {
        CreateDblVS(i, p, 1, 154, 64, 29, 164, 0, 128, nullptr, L"IDB_FADER_OFF", L"IDB_FADER_ON",
                    L"IDB_FADER_OFF", L"IDB_FADER_ON", L"IDB_FADER_METER"),
        CreateDblVSCut(i, p, 2, 45, 64, 29, 164, 0, 104, nullptr, L"IDB_FADER_OFF", L"IDB_FADER_ON",
                       nullptr, nullptr, nullptr),
        CreatePeakMono(i, p, 3, 143, 72, 9, 145, nullptr, L"IDB_PEAK"),
        CreateTogle(i, p, 4, 151, 258, L"IDB_IN_MUTE_ON", L"IDB_IN_MUTE_OFF"),
        CreateTextBtn(i, p, 5, 149, 231, 40, 14, 0, 0xDBDBDB, 0xDBDBDB, 0, L"Mute"),
        CreateVS(i, p, 6, 230, 10, 24, 120, 0, 100, nullptr, L"IDB_VS_THUMB", L"IDB_VS_THUMB_F"),
        CreateVSCut(i, p, 7, 260, 10, 24, 120, 0, 100, L"IDB_VS_FILL", L"IDB_VS_THUMB",
                    L"IDB_VS_THUMB_F"),
        CreateKnob(i, p, 8, 290, 10, 100, 14, L"IDB_KNOB_FACE", L"IDB_KNOB_PTR_F", L"IDB_KNOB_PTR"),
        CreateRoundVS(i, p, 9, 340, 10, 48, 48, 0, 100, 0, 0, 0, L"IDB_ROUND_FACE", nullptr),
        CreatePeak(i, p, 10, 400, 10, 24, 120, nullptr, L"IDB_PEAK_BAR"),
        CreateDigitEx(i, p, 11, 430, 10, 40, 24, 0xFFFFFF, 0, 99, 0),
        CreateSmallText(i, p, 12, 430, 40, 60, 16, 0xFFFFFF, 0, L"CH 1"),
        CreateState3(i, p, 13, 430, 60, L"IDB_STATE_1", L"IDB_STATE_2", L"IDB_STATE_0"),
        CreateState4(i, p, 14, 450, 60, L"IDB_STATE_0", L"IDB_STATE_1", L"IDB_STATE_2",
                     L"IDB_STATE_3", 1),
        CreateTextBtnBmp(i, p, 15, 147, 2, 64, 18, 0, 0xFFFFFF, L"MIX"),
    };
    // Goes on after a failure, so one run reports every control that could not be created.
    for (HWND control : controls) {
        EXPECT_NE(control, nullptr);
    }
    {
        // These objects live in a scope of their own so that they end before the class is
        // unregistered; Windows refuses to unregister a class that still has a window.
        CCtrlTextBtn textButton;
        CCtrlLinkBtn linkButton;
        CCtrlImageBtn imageButton;
        EXPECT_TRUE(textButton.CreateCtrl(i, p, 16, 10, 300, 60, 20, L"OK", DT_CENTER));
        EXPECT_TRUE(linkButton.CreateCtrl(i, p, 17, 80, 300, 60, 20, 0, 0, L"Link", DT_CENTER));
        EXPECT_TRUE(imageButton.CreateCtrl(i, p, 18, 150, 300, L"IDB_IMGBTN_N", L"IDB_IMGBTN_P"));
        // Index 0 is the CreateDblVS control, which gets 40 in the low word and 60 in the high
        // word; index 2 is the CreatePeakMono control. Both then paint with a level set instead of
        // in their starting state.
        SendMessageW(controls[0], WM_SETLEVEL, 0, MAKELPARAM(40, 60));
        SendMessageW(controls[2], WM_SETLEVEL, 0, 50);
        PaintAll(m_panel);
        // Destroys the controls one by one while the panel still exists, instead of leaving them
        // to go with their parent.
        for (HWND control : controls) {
            DestroyWindow(control);
        }
    }
    EXPECT_TRUE(UnregisterWndBaseClass(m_instance));
    // A bitmap name that was not found would be listed here, and its control would have been
    // tested without that image.
    EXPECT_TRUE(NotFoundBoxes().empty());
}

} // namespace
