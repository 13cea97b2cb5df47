// The FDO's remove lock: the wait of a stop for the requests already
// inside, and the refusal of new ones once removal has begun.

#include "USBdrv/device/DrvFdoExtension.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

TEST(RemoveLockTest, AStopWaitsOnlyForTheHoldersAlreadyInside)
{
    DrvRemoveLock lock;
    RemoveLockInitialize(&lock);
    ASSERT_EQ(RemoveLockAcquire(&lock), STATUS_SUCCESS); // the PnP handler
    ASSERT_EQ(RemoveLockAcquire(&lock), STATUS_SUCCESS); // a control request

    std::atomic<bool> drained{false};
    std::thread stop([&] {
        RemoveLockWaitForOthers(&lock, 1);
        drained = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(drained);
    RemoveLockRelease(&lock); // the control request leaves
    stop.join();
    EXPECT_TRUE(drained);

    // With nobody else inside it returns at once, and new requests still enter.
    RemoveLockWaitForOthers(&lock, 1);
    ASSERT_EQ(RemoveLockAcquire(&lock), STATUS_SUCCESS);
    RemoveLockRelease(&lock);

    RemoveLockReleaseAndWait(&lock);
    EXPECT_EQ(RemoveLockAcquire(&lock), STATUS_DELETE_PENDING);
    EXPECT_EQ(lock.count, 0);
}

} // namespace
