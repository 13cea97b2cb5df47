#include "machine_check_listener.h"

int main(int argc, char** argv)
{
    // Death tests re-run their test in a fresh process: safe with the threads
    // tests start and under the sanitizers.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    testing::InitGoogleTest(&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new sim::MachineCheckListener);
    return RUN_ALL_TESTS();
}
