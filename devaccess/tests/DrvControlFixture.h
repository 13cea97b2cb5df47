// The library's object in a simulated panel process, opened on the real
// driver and pointed at its one device.
#pragma once

#include "devaccess/DrvControl.h"

#include "devaccess/tests/ClientProcess.h"
#include "devaccess/tests/ControlDriverSide.h"

#include <gtest/gtest.h>

namespace devtest {

class DrvControlFixture : public testing::Test
{
protected:
    void SetUp() override
    {
        PlugInRealDevice();
        ASSERT_EQ(Run([&] { return m_control.Open(); }), 1);
        Run([&] { m_control.Select(0); });
        m_requestsAtStart = RealRequests().size();
    }

    void TearDown() override
    {
        Run([&] { m_control.CloseAll(); });
        m_client.Exit();
        if (RealDevicePlugged()) {
            UnplugRealDevice();
        }
    }

    template <typename Body> auto Run(Body body) -> decltype(body()) { return m_client.Run(body); }

    // The records that reached the driver since SetUp.
    std::vector<DrvCommand> NewRequests() const
    {
        const std::vector<DrvCommand> all = RealRequests();
        return std::vector<DrvCommand>(all.begin() + static_cast<std::ptrdiff_t>(m_requestsAtStart),
                                       all.end());
    }

    CClientProcess m_client{"panel"};
    CDrvControl m_control;
    size_t m_requestsAtStart = 0;
};

} // namespace devtest
