// Events of a user process: the kernel32 calls, and a driver's view of the
// handles (type, access and owning process checked, references counted).
#include <windows.h>

#include <sim/clock.h>
#include <sim/objects.h>
#include <sim/processes.h>

#include <gtest/gtest.h>

#include "case_name.h"
#include "kernel_side.h"

#include <atomic>
#include <thread>

namespace {

constexpr std::int32_t kStatusSuccess = 0;
constexpr std::int32_t kStatusInvalidHandle = static_cast<std::int32_t>(0xC0000008);
constexpr std::int32_t kStatusAccessDenied = static_cast<std::int32_t>(0xC0000022);
constexpr std::int32_t kStatusTypeMismatch = static_cast<std::int32_t>(0xC0000024);

class ProcessEvents : public testing::Test
{
protected:
    void TearDown() override
    {
        if (!m_exited) {
            sim::ExitProcess(m_panel);
        }
    }

    // A new event of the panel, referenced as a driver references it.
    umtest::Lookup ReferencedEvent(HANDLE* event)
    {
        umtest::Lookup lookup{};
        sim::RunInProcess(m_panel, [&] {
            *event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
            lookup = umtest::ReferenceByHandle(*event, EVENT_MODIFY_STATE,
                                               umtest::LookupType::Event, true);
        });
        return lookup;
    }

    sim::Process m_panel = sim::CreateProcess("panel");
    bool m_exited = false;
};

TEST_F(ProcessEvents, AutoResetEventReleasesOneWaitAndResets)
{
    sim::RunInProcess(m_panel, [] {
        HANDLE event = CreateEventW(nullptr, FALSE, TRUE, nullptr);
        ASSERT_NE(event, nullptr);
        EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
        EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));
        EXPECT_TRUE(SetEvent(event));
        EXPECT_TRUE(ResetEvent(event));
        EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));
        EXPECT_TRUE(CloseHandle(event));
    });
}

TEST_F(ProcessEvents, ManualResetEventStaysSignalled)
{
    sim::RunInProcess(m_panel, [] {
        HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        EXPECT_TRUE(SetEvent(event));
        EXPECT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
        EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
        CloseHandle(event);
    });
}

TEST_F(ProcessEvents, WaitTimesOutByTheMachineClock)
{
    sim::RunInProcess(m_panel, [] {
        HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        std::atomic<bool> returned{false};
        std::thread clock([&] {
            while (!returned) {
                sim::Advance(std::chrono::milliseconds(1));
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
        });
        const std::chrono::nanoseconds start = sim::Now();
        EXPECT_EQ(WaitForSingleObject(event, 12), static_cast<DWORD>(WAIT_TIMEOUT));
        returned = true;
        clock.join();
        EXPECT_GE(sim::Now() - start, std::chrono::milliseconds(12));
        CloseHandle(event);
    });
}

TEST_F(ProcessEvents, ClosedOrForeignHandleFailsWithInvalidHandle)
{
    HANDLE event = nullptr;
    sim::RunInProcess(m_panel, [&] { event = CreateEventW(nullptr, FALSE, FALSE, nullptr); });
    sim::Process asio = sim::CreateProcess("asio host");
    sim::RunInProcess(asio, [&] {
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(SetEvent(event));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        EXPECT_FALSE(CloseHandle(event));
    });
    sim::RunInProcess(m_panel, [&] {
        EXPECT_TRUE(CloseHandle(event));
        EXPECT_FALSE(CloseHandle(event));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    });
    sim::ExitProcess(asio);
}

TEST_F(ProcessEvents, LastErrorBelongsToTheThread)
{
    sim::RunInProcess(m_panel, [] {
        SetLastError(ERROR_ACCESS_DENIED);
        std::thread other([] { EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS)); });
        other.join();
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    });
}

TEST_F(ProcessEvents, ProcessExitClosesItsHandles)
{
    sim::RunInProcess(m_panel, [] {
        CreateEventW(nullptr, FALSE, FALSE, nullptr);
        CreateEventW(nullptr, TRUE, FALSE, nullptr);
    });
    EXPECT_EQ(sim::OpenHandleCount(m_panel), 2u);
    sim::ExitProcess(m_panel);
    m_exited = true;
    EXPECT_TRUE(sim::LiveObjects().empty());
}

struct LookupCase
{
    const char* name;
    DWORD grantedAccess; // of the handle the program made
    std::uint32_t desiredAccess;
    umtest::LookupType type;
    bool userMode;
    bool fromOtherProcess;
    std::int32_t expected;
};
Q57_PRINT_CASE_AS_NAME(LookupCase)

class HandleLookup : public ProcessEvents, public testing::WithParamInterface<LookupCase>
{
};

TEST_P(HandleLookup, ChecksTypeAccessAndProcess)
{
    const LookupCase& c = GetParam();
    HANDLE event = nullptr;
    sim::RunInProcess(m_panel, [&] {
        event = CreateEventExW(nullptr, nullptr, 0, c.grantedAccess);
        ASSERT_NE(event, nullptr);
    });
    sim::Process caller = c.fromOtherProcess ? sim::CreateProcess("other") : m_panel;
    umtest::Lookup lookup{};
    sim::RunInProcess(caller, [&] {
        lookup = umtest::ReferenceByHandle(event, c.desiredAccess, c.type, c.userMode);
    });
    EXPECT_EQ(lookup.status, c.expected);
    if (c.expected == kStatusSuccess) {
        ASSERT_NE(lookup.object, nullptr);
        // The handle's reference and the driver's.
        EXPECT_EQ(umtest::ReferencesOf(lookup.object), 2);
        umtest::Dereference(lookup.object);
        EXPECT_EQ(umtest::ReferencesOf(lookup.object), 1);
    } else {
        EXPECT_EQ(lookup.object, nullptr);
    }
    if (c.fromOtherProcess) {
        sim::ExitProcess(caller);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HandleLookup,
    testing::Values(LookupCase{"event_with_modify_access", EVENT_ALL_ACCESS, EVENT_MODIFY_STATE,
                               umtest::LookupType::Event, true, false, kStatusSuccess},
                    LookupCase{"any_type", EVENT_ALL_ACCESS, EVENT_MODIFY_STATE,
                               umtest::LookupType::Any, true, false, kStatusSuccess},
                    LookupCase{"wrong_type", EVENT_ALL_ACCESS, EVENT_MODIFY_STATE,
                               umtest::LookupType::Process, true, false, kStatusTypeMismatch},
                    LookupCase{"insufficient_access", SYNCHRONIZE, EVENT_MODIFY_STATE,
                               umtest::LookupType::Event, true, false, kStatusAccessDenied},
                    LookupCase{"kernel_mode_skips_the_access_check", SYNCHRONIZE,
                               EVENT_MODIFY_STATE, umtest::LookupType::Event, false, false,
                               kStatusSuccess},
                    LookupCase{"handle_of_another_process", EVENT_ALL_ACCESS, EVENT_MODIFY_STATE,
                               umtest::LookupType::Event, true, true, kStatusInvalidHandle}),
    sim::CaseName());

TEST_F(ProcessEvents, DriverSettingAReferencedEventWakesTheWaiter)
{
    HANDLE event = nullptr;
    const umtest::Lookup lookup = ReferencedEvent(&event);
    ASSERT_EQ(lookup.status, kStatusSuccess);
    std::thread waiter([&] {
        sim::RunInProcess(m_panel,
                          [&] { EXPECT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0); });
    });
    // Wherever the waiter is, the set reaches it: it is either still to wait
    // (and finds the event set) or already waiting.
    umtest::SetReferencedEvent(lookup.object);
    waiter.join();
    // The program closes its handle; the driver's reference keeps the event.
    sim::RunInProcess(m_panel, [&] { CloseHandle(event); });
    EXPECT_EQ(umtest::ReferencesOf(lookup.object), 1);
    umtest::Dereference(lookup.object);
    EXPECT_EQ(umtest::ReferencesOf(lookup.object), 0);
}

TEST_F(ProcessEvents, ReferenceNeverDroppedIsReported)
{
    HANDLE event = nullptr;
    const umtest::Lookup lookup = ReferencedEvent(&event);
    sim::ExitProcess(m_panel);
    m_exited = true;
    const std::vector<std::string> live = sim::LiveObjects();
    ASSERT_EQ(live.size(), 1u);
    EXPECT_NE(live[0].find("Event object"), std::string::npos);
    EXPECT_NE(live[0].find("1 reference(s) and 0 handle(s)"), std::string::npos);
    umtest::Dereference(lookup.object);
}

} // namespace
