// Device-interface notifications from the PnP manager: arrival and removal
// reach the windows registered for that class (or all classes) on their own
// threads, with the path SetupAPI gives; bad filters are refused; a
// registration left behind is a problem of the test.
#include "../gui_fixture.h"
#include "interface_device.h"

#include <dbt.h>
#include <platform/testmain/case_name.h>
#include <sim/machine.h>
#include <sim/message_loop.h>

#include <atomic>
#include <cwctype>
#include <thread>

namespace {

// {C4FD6E98-D574-4DCE-8566-529540A106DF}
constexpr GUID kControlClass = {
    0xC4FD6E98, 0xD574, 0x4DCE, {0x85, 0x66, 0x52, 0x95, 0x40, 0xA1, 0x06, 0xDF}};
constexpr GUID kOtherClass = {
    0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};

struct Notice
{
    HWND window;
    WPARAM event;
    GUID interfaceClass;
    std::wstring name;
    DWORD size;
    DWORD threadId;
};

class DeviceNotifyTest : public GuiTest
{
protected:
    void SetUp() override
    {
        shelltest::InstallInterfaceDriver();
        RegisterClass(L"Listener");
        m_window = CreateTopLevel(L"Listener", WS_POPUP, 0, 0, 10, 10);
        SetHook([this](HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
            if (message != WM_DEVICECHANGE) {
                return false;
            }
            if (wParam == DBT_DEVNODES_CHANGED && lParam == 0) {
                std::lock_guard<std::mutex> lock(m_lock);
                m_treeChanges.push_back(window);
            }
            const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam);
            if (header != nullptr && header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE) {
                const auto* record =
                    reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(lParam);
                std::lock_guard<std::mutex> lock(m_lock);
                m_notices.push_back({window, wParam, record->dbcc_classguid, record->dbcc_name,
                                     record->dbcc_size, GetCurrentThreadId()});
            }
            *result = TRUE;
            return true;
        });
    }

    void TearDown() override
    {
        for (HDEVNOTIFY handle : m_handles) {
            UnregisterDeviceNotification(handle);
        }
        GuiTest::TearDown();
    }

    HDEVNOTIFY Register(HWND window, const GUID& interfaceClass, DWORD flags = 0)
    {
        DEV_BROADCAST_DEVICEINTERFACE_W filter{};
        filter.dbcc_size = sizeof(filter);
        filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        filter.dbcc_classguid = interfaceClass;
        HDEVNOTIFY handle = RegisterDeviceNotificationW(window, &filter, flags);
        if (handle != nullptr) {
            m_handles.push_back(handle);
        }
        return handle;
    }

    std::vector<Notice> Notices()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_notices;
    }

    // The path SetupAPI gives for the device's interface of `interfaceClass`.
    static std::wstring UserPath(void* pdo, const GUID& interfaceClass)
    {
        std::wstring path = L"\\\\?\\";
        for (wchar_t c : shelltest::InstancePathOf(pdo)) {
            path += c == L'\\' ? L'#' : c;
        }
        wchar_t guid[40];
        std::swprintf(guid, 40, L"#{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}",
                      interfaceClass.Data1, interfaceClass.Data2, interfaceClass.Data3,
                      interfaceClass.Data4[0], interfaceClass.Data4[1], interfaceClass.Data4[2],
                      interfaceClass.Data4[3], interfaceClass.Data4[4], interfaceClass.Data4[5],
                      interfaceClass.Data4[6], interfaceClass.Data4[7]);
        return path + guid;
    }

    HWND m_window = nullptr;
    std::vector<HDEVNOTIFY> m_handles;
    std::mutex m_lock;
    std::vector<Notice> m_notices;
    std::vector<HWND> m_treeChanges;
};

TEST_F(DeviceNotifyTest, ArrivalAndRemovalReachTheWindowOfThatClassOnly)
{
    ASSERT_NE(Register(m_window, kControlClass), nullptr);
    void* other = shelltest::PlugInInterfaceDevice(kOtherClass, L"0002");
    void* device = shelltest::PlugInInterfaceDevice(kControlClass, L"0001");
    EXPECT_TRUE(Notices().empty()) << "delivered when the window's thread reads its messages";
    sim::DispatchPendingMessages();
    std::vector<Notice> notices = Notices();
    ASSERT_EQ(notices.size(), 1u);
    const std::wstring path = UserPath(device, kControlClass);
    EXPECT_EQ(notices[0].window, m_window);
    EXPECT_EQ(notices[0].event, static_cast<WPARAM>(DBT_DEVICEARRIVAL));
    EXPECT_TRUE(notices[0].interfaceClass == kControlClass);
    EXPECT_EQ(notices[0].name, path);
    EXPECT_EQ(notices[0].size, offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name) +
                                   (path.size() + 1) * sizeof(WCHAR));

    shelltest::UnplugInterfaceDevice(device);
    shelltest::UnplugInterfaceDevice(other);
    sim::DispatchPendingMessages();
    notices = Notices();
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[1].event, static_cast<WPARAM>(DBT_DEVICEREMOVECOMPLETE));
    EXPECT_EQ(notices[1].name, path);
}

TEST_F(DeviceNotifyTest, AllInterfaceClassesHearsEveryClass)
{
    ASSERT_NE(Register(m_window, kControlClass, DEVICE_NOTIFY_ALL_INTERFACE_CLASSES), nullptr);
    void* device = shelltest::PlugInInterfaceDevice(kControlClass, L"0001");
    void* other = shelltest::PlugInInterfaceDevice(kOtherClass, L"0002");
    sim::DispatchPendingMessages();
    const std::vector<Notice> notices = Notices();
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_TRUE(notices[0].interfaceClass == kControlClass);
    EXPECT_TRUE(notices[1].interfaceClass == kOtherClass);
    shelltest::UnplugInterfaceDevice(device);
    shelltest::UnplugInterfaceDevice(other);
    sim::DispatchPendingMessages();
}

TEST_F(DeviceNotifyTest, AWindowOfAnotherThreadGetsItOnItsOwnThread)
{
    std::atomic<HWND> window{nullptr};
    std::atomic<DWORD> threadId{0};
    std::thread listener([&] {
        threadId = GetCurrentThreadId();
        HWND own = CreateWindowExW(0, L"Listener", L"", WS_POPUP, 0, 0, 5, 5, nullptr, nullptr,
                                   m_instance, nullptr);
        window = own;
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
            DispatchMessageW(&msg);
        }
        DestroyWindow(own);
    });
    while (window.load() == nullptr) {
        std::this_thread::yield();
    }
    ASSERT_NE(Register(window, kControlClass), nullptr);
    void* device = shelltest::PlugInInterfaceDevice(kControlClass, L"0001");
    while (Notices().empty()) {
        std::this_thread::yield();
    }
    PostThreadMessageW(threadId, WM_QUIT, 0, 0);
    listener.join();
    const std::vector<Notice> notices = Notices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].threadId, threadId.load());
    EXPECT_NE(notices[0].threadId, GetCurrentThreadId());
    shelltest::UnplugInterfaceDevice(device);
    sim::DispatchPendingMessages();
}

TEST_F(DeviceNotifyTest, EveryTopLevelWindowHearsThatTheDeviceTreeChanged)
{
    RegisterClass(L"Part");
    HWND child = CreateChild(L"Part", m_window, 1, 0, 0, 5, 5);
    void* device = shelltest::PlugInInterfaceDevice(kOtherClass, L"0001");
    sim::DispatchPendingMessages();
    EXPECT_EQ(m_treeChanges, std::vector<HWND>{m_window});
    EXPECT_TRUE(Notices().empty()) << "no interface notice without a registration";
    shelltest::UnplugInterfaceDevice(device);
    sim::DispatchPendingMessages();
    EXPECT_EQ(m_treeChanges, (std::vector<HWND>{m_window, m_window}));
    EXPECT_EQ(CountOf(MessagesOf(child), WM_DEVICECHANGE), 0);
}

struct FilterCase
{
    const char* name;
    DWORD size;
    DWORD deviceType;
    DWORD flags;
    bool realWindow;
    DWORD error;
};
Q57_PRINT_CASE_AS_NAME(FilterCase)

class DeviceNotifyFilterTest : public DeviceNotifyTest,
                               public ::testing::WithParamInterface<FilterCase>
{
};

TEST_P(DeviceNotifyFilterTest, IsRefusedWithItsError)
{
    const FilterCase& c = GetParam();
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = c.size;
    filter.dbcc_devicetype = c.deviceType;
    filter.dbcc_classguid = kControlClass;
    SetLastError(0);
    HWND recipient = c.realWindow ? m_window : reinterpret_cast<HWND>(0x12340);
    EXPECT_EQ(RegisterDeviceNotificationW(recipient, &filter, c.flags), nullptr);
    EXPECT_EQ(GetLastError(), c.error);
}

INSTANTIATE_TEST_SUITE_P(
    Filters, DeviceNotifyFilterTest,
    ::testing::Values(FilterCase{"TooShort", 28, DBT_DEVTYP_DEVICEINTERFACE, 0, true,
                                 ERROR_INVALID_DATA},
                      FilterCase{"HandleType", 32, DBT_DEVTYP_HANDLE, 0, true, ERROR_INVALID_DATA},
                      FilterCase{"NotAWindow", 32, DBT_DEVTYP_DEVICEINTERFACE, 0, false,
                                 ERROR_INVALID_WINDOW_HANDLE},
                      FilterCase{"ServiceHandle", 32, DBT_DEVTYP_DEVICEINTERFACE,
                                 DEVICE_NOTIFY_SERVICE_HANDLE, true, ERROR_NOT_SUPPORTED},
                      FilterCase{"UnknownFlag", 32, DBT_DEVTYP_DEVICEINTERFACE, 0x100, true,
                                 ERROR_INVALID_PARAMETER}),
    sim::CaseName());

TEST_F(DeviceNotifyTest, UnregisterTwiceFailsAndALeftRegistrationIsAProblem)
{
    HDEVNOTIFY handle = Register(m_window, kControlClass);
    ASSERT_NE(handle, nullptr);
    bool reported = false;
    for (const std::string& problem : sim::MachineProblems()) {
        reported |= problem.find("UnregisterDeviceNotification") != std::string::npos;
    }
    EXPECT_TRUE(reported);
    EXPECT_TRUE(UnregisterDeviceNotification(handle));
    m_handles.clear();
    SetLastError(0);
    EXPECT_FALSE(UnregisterDeviceNotification(handle));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

} // namespace
