// Posting and sending, within a thread and across threads, the retrieval
// order, WM_QUIT, and registered messages.
#include "gui_fixture.h"

#include <sim/message_loop.h>

#include <atomic>
#include <thread>

namespace {

// The tests send and post messages to a recording window and check the order, the thread and the
// result with which they arrive. The fixture creates that window and clears the record, so
// creation messages do not count. A hook can replace the procedure's answer, and CPumpThread
// supplies a second thread with its own window and message loop for the tests that cross threads.
class MessageQueueTest : public GuiTest
{
protected:
    void SetUp() override
    {
        RegisterClass(L"Recorder");
        m_window = CreateTopLevel(L"Recorder", WS_POPUP, 0, 0, 100, 100);
        ClearMessages();
    }

    HWND m_window = nullptr;
};

TEST_F(MessageQueueTest, SendRunsAtOnceAndPostWaitsForDispatch)
{
    SendMessageW(m_window, WM_USER + 1, 0, 0);
    EXPECT_EQ(MessagesOf(m_window), std::vector<UINT>{WM_USER + 1});
    PostMessageW(m_window, WM_USER + 2, 5, 6);
    // Still 1, because a posted message does not reach the procedure until it is retrieved and
    // dispatched.
    EXPECT_EQ(MessagesOf(m_window).size(), 1u);
    MSG msg;
    ASSERT_TRUE(GetMessageW(&msg, nullptr, 0, 0));
    EXPECT_EQ(msg.hwnd, m_window);
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 2));
    EXPECT_EQ(msg.wParam, 5u);
    EXPECT_EQ(msg.lParam, 6);
    DispatchMessageW(&msg);
    EXPECT_EQ(MessagesOf(m_window), (std::vector<UINT>{WM_USER + 1, WM_USER + 2}));
}

TEST_F(MessageQueueTest, SendGivesTheProcedureResult)
{
    // Returning true makes *result the answer, here 21 * 2 = 42 for WM_USER.
    SetHook([](HWND, UINT message, WPARAM wParam, LPARAM, LRESULT* result) {
        *result = static_cast<LRESULT>(wParam) * 2;
        return message == WM_USER;
    });
    EXPECT_EQ(SendMessageW(m_window, WM_USER, 21, 0), 42);
}

TEST_F(MessageQueueTest, PeekWithoutRemovingLeavesTheMessage)
{
    PostMessageW(m_window, WM_USER + 3, 0, 0);
    MSG msg;
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE));
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 3));
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
}

TEST_F(MessageQueueTest, FilterPicksALaterMessageFirst)
{
    PostMessageW(m_window, WM_USER + 1, 0, 0);
    PostMessageW(m_window, WM_USER + 7, 0, 0);
    MSG msg;
    // The range skips WM_USER + 1 without removing it, so the unfiltered call below still finds
    // it.
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_USER + 5, WM_USER + 9, PM_REMOVE));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 7));
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 1));
}

TEST_F(MessageQueueTest, QuitComesAfterPostedMessagesAndEndsGetMessage)
{
    // Quit is requested first but delivered last: it is held as a state of the queue and turned
    // into WM_QUIT only when no posted message is left.
    PostQuitMessage(3);
    PostMessageW(m_window, WM_USER + 1, 0, 0);
    PostThreadMessageW(GetCurrentThreadId(), WM_USER + 2, 0, 0);
    MSG msg;
    ASSERT_TRUE(GetMessageW(&msg, nullptr, 0, 0));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 1));
    ASSERT_TRUE(GetMessageW(&msg, nullptr, 0, 0));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 2));
    // A message posted to a thread belongs to no window, so its handle is null.
    EXPECT_EQ(msg.hwnd, nullptr);
    // GetMessageW returns FALSE for WM_QUIT but still fills msg, with the exit code 3 in wParam.
    EXPECT_FALSE(GetMessageW(&msg, nullptr, 0, 0));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
    EXPECT_EQ(msg.wParam, 3u);
}

TEST_F(MessageQueueTest, PostedMessagesForADestroyedWindowAreDropped)
{
    PostMessageW(m_window, WM_USER + 1, 0, 0);
    DestroyWindow(m_window);
    MSG msg;
    // Destroying the window removed its queued message. The dead handle then makes posting fail
    // and sending return 0.
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_FALSE(PostMessageW(m_window, WM_USER, 0, 0));
    EXPECT_EQ(SendMessageW(m_window, WM_USER, 0, 0), 0);
}

TEST_F(MessageQueueTest, PostThreadMessageToAThreadWithoutQueueFails)
{
    EXPECT_FALSE(PostThreadMessageW(0x7FFFFFF0, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_THREAD_ID));
}

TEST_F(MessageQueueTest, RegisteredMessagesAreSharedByName)
{
    const UINT first = RegisterWindowMessageW(L"TaskbarCreated");
    EXPECT_GE(first, 0xC000u);
    // Names are compared without regard to case, and the ids start at 0xC000, above the WM_USER
    // and WM_APP ranges.
    EXPECT_EQ(RegisterWindowMessageW(L"taskbarcreated"), first);
    EXPECT_NE(RegisterWindowMessageW(L"Other"), first);
}

// A window owned by a thread of its own that pumps messages until quit.
class CPumpThread
{
public:
    // Returns only once the window and the thread id can be read. The new thread creates the
    // window itself, since a window belongs to the thread that creates it. m_ready is set last,
    // and being atomic it makes the two plain fields written before it visible to the waiting
    // thread.
    explicit CPumpThread(HINSTANCE instance)
    {
        m_thread = std::thread([this, instance] {
            m_window = CreateWindowExW(0, L"Recorder", L"", WS_POPUP, 0, 0, 10, 10, nullptr,
                                       nullptr, instance, nullptr);
            m_threadId = GetCurrentThreadId();
            m_ready = true;
            MSG msg;
            while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
                DispatchMessageW(&msg);
            }
            // Must run on this thread, because a window can be destroyed only by the thread that
            // owns it.
            DestroyWindow(m_window);
        });
        while (!m_ready) {
            std::this_thread::yield();
        }
    }
    ~CPumpThread()
    {
        // WM_QUIT ends the loop, after which the thread destroys its window. The join must follow,
        // since destroying a joinable std::thread terminates the program.
        PostThreadMessageW(m_threadId, WM_QUIT, 0, 0);
        m_thread.join();
    }
    HWND Window() const { return m_window; }
    DWORD ThreadId() const { return m_threadId; }

private:
    std::thread m_thread;
    std::atomic<bool> m_ready{false};
    HWND m_window = nullptr;
    DWORD m_threadId = 0;
};

TEST_F(MessageQueueTest, SendToAnotherThreadRunsThereAndWaitsForTheAnswer)
{
    // Installed before the pump thread starts, so the hook is not changed while that thread's
    // procedure may be using it.
    SetHook([](HWND, UINT message, WPARAM wParam, LPARAM, LRESULT* result) {
        *result = static_cast<LRESULT>(wParam) + 1;
        return message == WM_USER + 4;
    });
    CPumpThread pump(m_instance);
    EXPECT_EQ(SendMessageW(pump.Window(), WM_USER + 4, 41, 0), 42);
    bool ranThere = false;
    for (const RecordedMessage& m : Messages()) {
        if (m.message == WM_USER + 4) {
            // The record holds the thread each message ran on, which must be the pump's and not
            // the sender's.
            ranThere = m.threadId == pump.ThreadId();
        }
    }
    EXPECT_TRUE(ranThere);
}

TEST_F(MessageQueueTest, ASenderAnswersMessagesSentToItWhileItWaits)
{
    // The other thread's procedure sends back to this thread's window while
    // this thread waits for its own send: both must complete.
    HWND here = m_window;
    SetHook([here](HWND window, UINT message, WPARAM, LPARAM, LRESULT* result) {
        // The pump's window handles WM_USER + 5 by sending WM_USER + 6 back here. This thread
        // answers 10 while still inside its own send, and the pump adds 1, giving 11. If a waiting
        // sender did not serve incoming sends, both threads would block forever.
        if (message == WM_USER + 5 && window != here) {
            *result = SendMessageW(here, WM_USER + 6, 0, 0) + 1;
            return true;
        }
        if (message == WM_USER + 6) {
            *result = 10;
            return true;
        }
        return false;
    });
    CPumpThread pump(m_instance);
    EXPECT_EQ(SendMessageW(pump.Window(), WM_USER + 5, 0, 0), 11);
}

TEST_F(MessageQueueTest, GetMessageWaitsForAMessagePostedFromAnotherThread)
{
    // The post may come before or after GetMessageW starts to wait, and the test holds either way.
    std::thread poster([this] { PostMessageW(m_window, WM_USER + 8, 0, 0); });
    MSG msg;
    ASSERT_TRUE(GetMessageW(&msg, nullptr, 0, 0));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 8));
    poster.join();
}

TEST_F(MessageQueueTest, DispatchPendingMessagesRunsTheQueueAndLeavesQuit)
{
    PostMessageW(m_window, WM_USER + 1, 0, 0);
    PostMessageW(m_window, WM_USER + 2, 0, 0);
    PostQuitMessage(0);
    // Counts the two dispatched messages and not the quit, which stays behind for the GetMessageW
    // below to return FALSE.
    EXPECT_EQ(sim::DispatchPendingMessages(), 2);
    MSG msg;
    EXPECT_FALSE(GetMessageW(&msg, nullptr, 0, 0));
}

} // namespace
