// The kit: class registration, the bitmap cache, MapRange.
#include "controls/tests/ControlFixture.h"

#include "platform/testmain/case_name.h"

#include <string>

namespace {

const LPCWSTR k_classNames[] = {
    L"Tav_DigitExClass",  L"Tav_State3Class",      L"Tav_State4Class",        L"Tav_KnobClass",
    L"Tav_VSClass",       L"Tav_SmallTextClass",   L"Tav_DBLVSClass",         L"Tav_PeakClass",
    L"Tav_PeakMonoClass", L"Tav_TextBtnClass",     L"Tav_TextBtnBmpClass",    L"Tav_TogleClass",
    L"Tav_VrloClass",     L"Tav_VrloAdvanceClass", L"Tav_OutputRoutingClass", L"Tav_RoundVSClass",
};

// These classes carry CS_DBLCLKS; without it Windows delivers a second quick press as another
// WM_LBUTTONDOWN and never sends WM_LBUTTONDBLCLK.
const LPCWSTR k_doubleClickClasses[] = {L"Tav_KnobClass",     L"Tav_VSClass",
                                        L"Tav_DBLVSClass",    L"Tav_PeakClass",
                                        L"Tav_PeakMonoClass", L"Tav_RoundVSClass"};

bool TakesDoubleClicks(LPCWSTR name)
{
    for (LPCWSTR entry : k_doubleClickClasses) {
        // Compares the text, since equal literals need not share one address.
        if (std::wstring(entry) == name) {
            return true;
        }
    }
    return false;
}

using ControlKitTest = ControlFixture;

TEST_F(ControlKitTest, RegistersAllSixteenClassesAndUnregistersThemAgain)
{
    for (LPCWSTR name : k_classNames) {
        WNDCLASSEXW wc = {};
        wc.cbSize = sizeof(wc);
        ASSERT_TRUE(GetClassInfoExW(m_instance, name, &wc)) << std::wstring(name).c_str();
        // The two styles differ only by 8, which is CS_DBLCLKS.
        const UINT style = TakesDoubleClicks(name) ? 0x400B : 0x4003;
        EXPECT_EQ(wc.style, style);
        EXPECT_EQ(wc.cbClsExtra, 0);
        EXPECT_EQ(wc.cbWndExtra, 4);
        EXPECT_EQ(wc.hbrBackground,
                  reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1)));
        // The program has no "psize" cursor: the sliders and knobs show the
        // vertical sizing arrows instead.
        const bool sizing = std::wstring(name) == L"Tav_KnobClass" ||
                            std::wstring(name) == L"Tav_VSClass" ||
                            std::wstring(name) == L"Tav_RoundVSClass";
        EXPECT_EQ(wc.hCursor, LoadCursorW(nullptr, sizing ? IDC_SIZENS : IDC_ARROW));
    }
    UnregisterCustomControls();
    for (LPCWSTR name : k_classNames) {
        WNDCLASSEXW wc = {};
        wc.cbSize = sizeof(wc);
        EXPECT_FALSE(GetClassInfoExW(m_instance, name, &wc)) << std::wstring(name).c_str();
    }
    // Puts the kit back as SetUp left it, so that TearDown finds registered classes and a
    // background that was looked up anew.
    RegisterCustomControls(m_instance);
    m_background = Cached(L"IDB_BAK_REV_A");
    SetControlBackground(m_background);
}

// Counts matches instead of stopping at the first, so a name stored twice shows up as 2.
int EntriesNamed(LPCWSTR name)
{
    int count = 0;
    for (const BitmapCacheEntry& entry : g_BitmapCache) {
        count += std::wstring(entry.name) == name ? 1 : 0;
    }
    return count;
}

TEST_F(ControlKitTest, ControlsNamingOneBitmapShareOneHandleAndOneEntry)
{
    HWND first = CreateTogle(m_instance, m_panel, 1, 0, 0, L"IDB_MIX_ON", L"IDB_MIX_OFF");
    HWND second = CreateTogle(m_instance, m_panel, 2, 0, 30, L"IDB_MIX_ON", L"IDB_MIX_OFF");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    HBITMAP on = Cached(L"IDB_MIX_ON");
    EXPECT_NE(on, nullptr);
    // A second lookup must return the stored handle, not load another copy.
    EXPECT_EQ(Cached(L"IDB_MIX_ON"), on);
    EXPECT_EQ(EntriesNamed(L"IDB_MIX_ON"), 1);
    // Destroying a control leaves the cached bitmap alive.
    DestroyWindow(first);
    BITMAP info = {};
    // GetObjectW returns 0 for a deleted handle, so any other result proves that the bitmap
    // outlived the control.
    EXPECT_NE(GetObjectW(on, sizeof(info), &info), 0);
}

TEST_F(ControlKitTest, NullNameGivesNullAndEmptyNameMatchesANeverUsedEntry)
{
    EXPECT_EQ(LoadBitmapCached(m_instance, nullptr), nullptr);
    EXPECT_EQ(LoadBitmapCached(m_instance, L""), nullptr);
    // Neither lookup may count as a failed load, which would have shown a box.
    EXPECT_TRUE(NotFoundBoxes().empty());
    EXPECT_EQ(EntriesNamed(L"IDB_BAK_REV_A"), 1);
}

TEST_F(ControlKitTest, MissingBitmapShowsNotFoundOnceUntilItsEntryIsTaken)
{
    EXPECT_EQ(Cached(L"IDB_MISSING"), nullptr);
    EXPECT_EQ(NotFoundBoxes(), std::vector<std::wstring>{L"IDB_MISSING"});
    // The failure is remembered under its name, so this lookup returns null without trying the
    // load again or showing a second box.
    EXPECT_EQ(Cached(L"IDB_MISSING"), nullptr);
    EXPECT_EQ(NotFoundBoxes().size(), 1u);

    // The failed entry counts as free: the next new name takes it.
    EXPECT_NE(Cached(L"IDB_PEAK"), nullptr);
    EXPECT_EQ(EntriesNamed(L"IDB_MISSING"), 0);
    // With its entry gone the name is unknown again: the load is repeated, fails and adds the
    // second box.
    EXPECT_EQ(Cached(L"IDB_MISSING"), nullptr);
    EXPECT_EQ(NotFoundBoxes(), (std::vector<std::wstring>{L"IDB_MISSING", L"IDB_MISSING"}));
}

TEST_F(ControlKitTest, FullCacheGivesNullForANewNameWithoutAMessage)
{
    // The panel background holds one entry; 255 more fill the table.
    for (int i = 0; i < BITMAP_CACHE_ENTRIES - 1; ++i) {
        const std::wstring name = L"CACHE_" + std::to_wstring(i);
        ASSERT_NE(Cached(name.c_str()), nullptr) << i;
    }
    // Every entry now holds a loaded bitmap, so there is neither a free entry nor a failed one to
    // take over.
    EXPECT_EQ(Cached(L"IDB_PEAK"), nullptr);
    EXPECT_TRUE(NotFoundBoxes().empty());
    EXPECT_EQ(Cached(L"CACHE_7"), Cached(L"CACHE_7"));
    // A full table refuses only new names; those it already holds are still found.
    EXPECT_NE(Cached(L"IDB_BAK_REV_A"), nullptr);
}

TEST_F(ControlKitTest, NameLongerThanAnEntryIsRefusedWithoutLoadingOrMessage)
{
    // The limit includes the terminating zero, so BITMAP_NAME_CHARS - 1 characters is the longest
    // name that fits.
    const std::wstring fits(BITMAP_NAME_CHARS - 1, L'X');
    const std::wstring tooLong(BITMAP_NAME_CHARS, L'X');
    EXPECT_EQ(Cached(tooLong.c_str()), nullptr);
    EXPECT_TRUE(NotFoundBoxes().empty());
    EXPECT_EQ(EntriesNamed(tooLong.c_str()), 0);
    // The long name cut to the entry's size would equal this one, so a count of 0 shows that no
    // shortened copy was stored.
    EXPECT_EQ(EntriesNamed(fits.c_str()), 0);
    // The name that fits does reach the load, which fails in the usual way: one box, and an entry
    // that remembers the failure.
    EXPECT_EQ(Cached(fits.c_str()), nullptr);
    EXPECT_EQ(NotFoundBoxes(), std::vector<std::wstring>{fits});
    EXPECT_EQ(EntriesNamed(fits.c_str()), 1);
}

TEST_F(ControlKitTest, BitmapFilesThatFailToLoadAreCachedSilently)
{
    EXPECT_EQ(LoadBmpFileCached(m_instance, L"no_such_picture"), nullptr);
    // LoadBmpFileCached adds ".bmp" before it stores the name, while LoadBitmapFileCached takes
    // the full file name. Both therefore meet in the same entry, and the count stays 1 after the
    // second call.
    EXPECT_EQ(EntriesNamed(L"no_such_picture.bmp"), 1);
    EXPECT_EQ(LoadBitmapFileCached(m_instance, L"no_such_picture.bmp"), nullptr);
    EXPECT_EQ(EntriesNamed(L"no_such_picture.bmp"), 1);
    EXPECT_TRUE(NotFoundBoxes().empty());
}

TEST_F(ControlKitTest, ClearingTheCacheForgetsWithoutDeleting)
{
    HBITMAP peak = Cached(L"IDB_PEAK");
    ClearBitmapCache();
    EXPECT_EQ(EntriesNamed(L"IDB_PEAK"), 0);
    BITMAP info = {};
    EXPECT_NE(GetObjectW(peak, sizeof(info), &info), 0);
    // Once the cache has forgotten its handles nothing else will delete them, so the test has to
    // free both bitmaps itself.
    EXPECT_TRUE(DeleteObject(peak));
    EXPECT_TRUE(DeleteObject(m_background));
    // The old background handle is dead now; the panel needs a newly loaded one before anything
    // paints again.
    m_background = Cached(L"IDB_BAK_REV_A");
    SetControlBackground(m_background);
}

TEST_F(ControlKitTest, FreeingTheCacheDeletesEveryBitmap)
{
    HBITMAP peak = Cached(L"IDB_PEAK");
    FreeBitmapCache();
    BITMAP info = {};
    // Here 0 is the wanted result: the handle no longer names a bitmap.
    EXPECT_EQ(GetObjectW(peak, sizeof(info), &info), 0);
    EXPECT_EQ(EntriesNamed(L"IDB_PEAK"), 0);
    // The background was in the cache too and has been deleted with it, so the kit must not keep
    // that handle.
    SetControlBackground(nullptr);
}

TEST_F(ControlKitTest, SendHelpersReachTheControl)
{
    HWND button =
        CreateTextBtn(m_instance, m_panel, 3, 0, 0, 40, 14, 0, 0xFFFFFF, 0xFFFFFF, 0, L"a");
    EXPECT_EQ(SendSetCheck(button, 1), 0);
    // The helper's return value says nothing about the effect, so the check state is read back
    // from the button.
    EXPECT_EQ(SendMessageW(button, BM_GETCHECK, 0, 0), 1);
    EXPECT_EQ(SendSetText(button, L"b"), 0);
}

struct MapRangeCase
{
    const char* name;
    int a, b, c, d, e;
    int expected;
};

Q57_PRINT_CASE_AS_NAME(MapRangeCase)

class MapRangeTest : public ::testing::TestWithParam<MapRangeCase>
{
};

// The result is truncated before the start of the target range is added. In ReversedTarget 147 *
// 64 / 128 = 73.5 becomes 73, and 147 - 73 gives 74, where truncating the final 73.5 would give
// 73. In OffsetRanges 100 * 20 / 60 = 33.3 becomes 33, and 4 + 33 gives 37.
TEST_P(MapRangeTest, MapsLinearlyAndTruncatesTowardZero)
{
    const MapRangeCase& t = GetParam();
    EXPECT_EQ(MapRange(t.a, t.b, t.c, t.d, t.e), t.expected);
}

// The values just beside zero pin the rounding: 128 * -2 / 147 = -1.74 must give -1, where
// rounding down would give -2. An empty source range would divide by zero, so it has to yield the
// target's start.
INSTANTIATE_TEST_SUITE_P(
    Cases, MapRangeTest,
    ::testing::Values(MapRangeCase{"JustAboveZero", 128, 0, 1, 147, 0, 0},
                      MapRangeCase{"JustBelowTop", 128, 0, 146, 147, 0, 127},
                      MapRangeCase{"JustBelowZero", 128, 0, -1, 147, 0, 0},
                      MapRangeCase{"NegativeTruncatesUp", 128, 0, -2, 147, 0, -1},
                      MapRangeCase{"Ends", 128, 0, 147, 147, 0, 128},
                      MapRangeCase{"OffsetRanges", 104, 4, 30, 70, 10, 37},
                      MapRangeCase{"ReversedTarget", 0, 147, 64, 128, 0, 74},
                      MapRangeCase{"EmptySourceGivesTargetStart", 128, 5, 10, 7, 7, 5}),
    sim::CaseName());

} // namespace
