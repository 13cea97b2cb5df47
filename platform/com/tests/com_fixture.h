// A host process with the test server installed: its class registered under
// HKEY_CLASSES_ROOT and its module file in place.
#pragma once

#include "test_server.h"

#include <sim/com_classes.h>
#include <sim/debug_output.h>
#include <sim/modules.h>
#include <sim/processes.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace comtest {

inline constexpr wchar_t kServerPath[] = L"C:\\Program Files\\Maker\\TestServer.dll";

class ComFixture : public testing::Test
{
protected:
    void SetUp() override
    {
        sim::MapModulePath(kServerPath, TEST_SERVER_FILE);
        sim::RegisterInprocServer(CLSID_TestCounter, kServerPath);
    }

    void TearDown() override
    {
        if (!m_exited) {
            sim::ExitProcess(m_host);
        }
    }

    template <typename Body> void InHost(Body body) { sim::RunInProcess(m_host, body); }

    // What the server's DllMain said, in order.
    static std::vector<std::string> ServerLines()
    {
        std::vector<std::string> lines;
        for (const sim::DebugLine& line : sim::DebugLines()) {
            lines.push_back(line.text);
        }
        return lines;
    }

    // References on the server module in the host, 0 when it is not loaded.
    unsigned ServerReferences() const
    {
        for (const sim::LoadedModule& module : sim::LoadedModules(m_host)) {
            if (module.path == kServerPath) {
                return module.references;
            }
        }
        return 0;
    }

    sim::Process m_host = sim::CreateProcess("host");
    bool m_exited = false;
};

} // namespace comtest
