// What the machine's debug channels (DbgPrint, DbgPrintEx) printed, one
// entry per line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

struct DebugLine
{
    uint32_t componentId;
    uint32_t level;
    std::string text; // without the line end
};

// Completed lines in order, then any line still waiting for its end.
std::vector<DebugLine> DebugLines();
void ClearDebugOutput();

// Also writes every message to stderr while a test is being debugged.
void EchoDebugOutput(bool on);

} // namespace sim
