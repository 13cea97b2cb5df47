// A test fixture with the driver loaded on the plugged-in device and the
// stand-in audio driver on its child; the device is pulled out at the end.
#pragma once

#include "USBdrv/pnp/tests/DriverRig.h"

#include <gtest/gtest.h>

namespace drvtest {

template <typename Base = ::testing::Test> class TPluggedDriverTest : public Base
{
protected:
    void SetUp() override
    {
        InstallDrivers(true);
        PlugIn();
        ASSERT_FALSE(ControlPath().empty());
    }

    void TearDown() override
    {
        if (Plugged()) {
            Unplug();
        }
    }
};

} // namespace drvtest
