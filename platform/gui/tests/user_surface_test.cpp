// The probe of USER's surface runs on the host too.
#include <windows.h>

#include <gtest/gtest.h>

int ProbeUserSurface(HINSTANCE instance);

namespace {

TEST(UserSurfaceTest, ProgramStyleCodeRunsAndLeavesNothing)
{
    EXPECT_LT(ProbeUserSurface(nullptr), 4);
}

} // namespace
