// Remove locks: acquisitions counted per tag, a release-and-wait that
// waits for every holder, and STATUS_DELETE_PENDING afterwards.
#include <sim/machine.h>
#include <sim/pool.h>

#include <wdm.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// Puts a fresh remove lock into nonpaged pool for each test, acquires it under the addresses of
// locals or under null, and begins removal with IoReleaseRemoveLockAndWait. The effects are read
// from the lock's Removed and IoCount fields or from the problems the simulated machine lists. A
// test has to give back what it acquired before its body ends, because TearDown frees the lock's
// memory.
constexpr ULONG kTag = sim::PoolTag("RlTs");

class RemoveLock : public testing::Test
{
protected:
    void SetUp() override
    {
        m_lock = static_cast<PIO_REMOVE_LOCK>(
            ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(IO_REMOVE_LOCK), kTag));
        IoInitializeRemoveLock(m_lock, kTag, 0, 0);
    }

    void TearDown() override { ExFreePoolWithTag(m_lock, kTag); }

    PIO_REMOVE_LOCK m_lock = nullptr;
};

TEST_F(RemoveLock, AcquireAfterReleaseAndWaitFailsWithDeletePending)
{
    int first = 0;
    ASSERT_EQ(IoAcquireRemoveLock(m_lock, &first), STATUS_SUCCESS);
    // The caller's own acquisition is the only one, so this returns without help from another
    // thread.
    IoReleaseRemoveLockAndWait(m_lock, &first);
    EXPECT_TRUE(m_lock->Common.Removed);
    EXPECT_EQ(m_lock->Common.IoCount, 0);
    EXPECT_EQ(IoAcquireRemoveLock(m_lock, &first), STATUS_DELETE_PENDING);
    // A refused acquisition leaves the count at 0, so there is nothing to release after it.
    EXPECT_EQ(m_lock->Common.IoCount, 0);
}

TEST_F(RemoveLock, ReleaseAndWaitWaitsForEveryOtherHolder)
{
    int holder = 0;
    int remover = 0;
    ASSERT_EQ(IoAcquireRemoveLock(m_lock, &holder), STATUS_SUCCESS);
    ASSERT_EQ(IoAcquireRemoveLock(m_lock, &remover), STATUS_SUCCESS);
    std::atomic<bool> waited{false};
    std::thread removal([&] {
        IoReleaseRemoveLockAndWait(m_lock, &remover);
        waited = true;
    });
    // Removed is set before the wait for the holder, so seeing it proves that the removal has
    // begun. The field is not atomic itself, hence the explicit atomic load.
    while (!__atomic_load_n(&m_lock->Common.Removed, __ATOMIC_SEQ_CST)) {
        std::this_thread::yield();
    }
    EXPECT_FALSE(waited.load());
    EXPECT_EQ(IoAcquireRemoveLock(m_lock, &holder), STATUS_DELETE_PENDING);
    IoReleaseRemoveLock(m_lock, &holder);
    // Without the join, `waited` could still be false although the release has already let the
    // removal go.
    removal.join();
    EXPECT_TRUE(waited.load());
}

TEST_F(RemoveLock, AnAcquisitionLeftAtTheEndIsAProblemOfTheTest)
{
    ASSERT_EQ(IoAcquireRemoveLock(m_lock, nullptr), STATUS_SUCCESS);
    bool reported = false;
    for (const std::string& problem : sim::MachineProblems()) {
        reported |= problem.find("remove lock") != std::string::npos &&
                    problem.find("held 1 time") != std::string::npos;
    }
    EXPECT_TRUE(reported);
    IoReleaseRemoveLock(m_lock, nullptr);
    for (const std::string& problem : sim::MachineProblems()) {
        EXPECT_EQ(problem.find("remove lock"), std::string::npos) << problem;
    }
}

} // namespace
