// The client probe runs on the host too, against the installed test server.
#include "com_fixture.h"

int ProbeComClient(LPCWSTR serverPath);

namespace {

class ClientProbe : public comtest::ComFixture
{
};

TEST_F(ClientProbe, HostStyleCodeRunsAndLeavesNothing)
{
    InHost([] { EXPECT_EQ(ProbeComClient(comtest::kServerPath), 0); });
    EXPECT_TRUE(sim::LoadedModules(m_host).empty());
    EXPECT_EQ(ServerLines(), (std::vector<std::string>{"server attach", "server detach on free"}));
}

} // namespace
