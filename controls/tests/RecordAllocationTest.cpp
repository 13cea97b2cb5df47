// A control whose state record cannot be allocated: the window is refused,
// the creator gives null and deletes the background it cut for it (the
// machine's end-of-test check holds it to that).
#include "controls/tests/ControlFixture.h"

#include <new>

namespace {

// The kit allocates its records with nothrow new; armed, the next such
// allocation fails.
bool g_failNextRecord = false;

} // namespace

void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    if (g_failNextRecord) {
        g_failNextRecord = false;
        return nullptr;
    }
    try {
        return ::operator new(size);
    } catch (...) {
        return nullptr;
    }
}

namespace {

using RecordAllocationTest = ControlFixture;

TEST_F(RecordAllocationTest, CreatorsGiveNullAndReleaseTheirBackgroundCut)
{
    g_failNextRecord = true;
    EXPECT_EQ(CreateDblVS(m_instance, m_panel, 1, 154, 64, 29, 164, 0, 128, nullptr,
                          L"IDB_FADER_OFF", L"IDB_FADER_ON", nullptr, nullptr, nullptr),
              nullptr);
    g_failNextRecord = true;
    EXPECT_EQ(CreatePeakMono(m_instance, m_panel, 2, 143, 72, 9, 145, nullptr, L"IDB_PEAK"),
              nullptr);
    g_failNextRecord = true;
    EXPECT_EQ(CreateTogle(m_instance, m_panel, 3, 151, 258, L"IDB_IN_MUTE_ON", L"IDB_IN_MUTE_OFF"),
              nullptr);
    g_failNextRecord = true;
    EXPECT_EQ(CreateTextBtn(m_instance, m_panel, 4, 149, 231, 40, 14, 0, 0, 0, 0, L"Mute"),
              nullptr);
    EXPECT_FALSE(g_failNextRecord);
    // The next one is allocated again.
    EXPECT_NE(CreateTogle(m_instance, m_panel, 5, 151, 258, L"IDB_IN_MUTE_ON", L"IDB_IN_MUTE_OFF"),
              nullptr);
}

} // namespace
