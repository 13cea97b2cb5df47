// The command line of each simulated process.
#include <windows.h>

#include <sim/command_line.h>
#include <sim/processes.h>

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(CommandLine, IsTheProcessNameUntilSetAndNarrowsInCodePage1252)
{
    sim::Process panel = sim::CreateProcess("q57 panel");
    sim::Process other = sim::CreateProcess("other");
    sim::RunInProcess(panel, [] {
        EXPECT_EQ(std::wstring(GetCommandLineW()), L"q57 panel");
        EXPECT_EQ(std::string(GetCommandLineA()), "q57 panel");
    });
    sim::SetCommandLine(panel, L"\"C:\\Program Files\\panel.exe\" /d\u00E9faut \u4E2D \u20AC");
    sim::RunInProcess(panel, [] {
        EXPECT_EQ(std::wstring(GetCommandLineW()),
                  L"\"C:\\Program Files\\panel.exe\" /d\u00E9faut \u4E2D \u20AC");
        EXPECT_EQ(std::string(GetCommandLineA()), "\"C:\\Program Files\\panel.exe\" /d\xE9"
                                                  "faut ? \x80");
        // The text lives on: a second call gives the same buffer.
        EXPECT_EQ(GetCommandLineW(), GetCommandLineW());
    });
    sim::RunInProcess(other, [] { EXPECT_EQ(std::wstring(GetCommandLineW()), L"other"); });
    sim::ExitProcess(other);
    sim::ExitProcess(panel);
}

} // namespace
