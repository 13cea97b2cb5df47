// DebugTrace: one formatted line in the machine's debug output, cut to the
// controls' text length.
#include "controls/WndBase.h"

#include <sim/debug_output.h>

#include <gtest/gtest.h>

#include <string>

namespace {

std::vector<std::string> Texts()
{
    std::vector<std::string> texts;
    for (const sim::DebugLine& line : sim::DebugLines()) {
        texts.push_back(line.text);
    }
    return texts;
}

TEST(DebugTrace, WritesTheFormattedTextAsOneLine)
{
    DebugTrace(L"fader %d at %ls", 3, L"-6.5dB");
    DebugTrace(L"done");
    EXPECT_EQ(Texts(), (std::vector<std::string>{"fader 3 at -6.5dB", "done"}));
}

TEST(DebugTrace, CutsALongTextToTheControlsTextLength)
{
    const std::wstring longText(CTRL_TEXT_CHARS + 20, L'x');
    DebugTrace(L"%ls", longText.c_str());
    EXPECT_EQ(Texts(), (std::vector<std::string>{std::string(CTRL_TEXT_CHARS - 1, 'x')}));
}

} // namespace
